#pragma once

#include "sdk/data/DataParser.h"
#include "sdk/data/DataReceiver.h"

enum ProcessorState : std::uint32_t {
    DP_STATE_RAW = 0,      // Chunks reach the callback as they were read.
    DP_STATE_IDENTIFY = 1, // The stream becomes barcodes, images and replies.
};

enum ProcessorStatus : std::uint32_t {
    DP_OK = 0,
    DP_BAD_ARGUMENT = 1,
    DP_TIMEOUT = 2,
    DP_UNAVAILABLE = 4,
    DP_IO_FAILED = 5,
    DP_WRONG_STATE = 6,
};

// The data path of one open port, which outlives it: a reader thread, a worker thread that parses and calls
// the data callback, and the sending of commands. A failure's text replaces `err` and is logged.
//
// Any thread may send; messages reach the port whole, one at a time. One thread at a time switches the state.
// The callback may call whatever does not wait for the worker: sendMsgAsync, setCallback and setPattern.
//
// Lock order: commandLock, the receiver's write lock, the reply slot's lock.
class CDataProcessor {
public:
    // Throws only when the system has no event to give. After any other failure the operations refuse.
    CDataProcessor(InterfacePort* port, ProcessorState initialState, HandshakeFlags flags);

    // Stops reading, and hands on what has been read before it returns.
    virtual ~CDataProcessor();

    // The next reply, which the callback then does not get; null on failure.
    virtual std::unique_ptr<CData> sendMsgSync(ProcessorStatus& status, std::string_view message,
                                               std::uint32_t timeoutMs, std::string& err);

    // The reply goes to the callback.
    virtual ProcessorStatus sendMsgAsync(std::string_view message, std::string& err);

    ProcessorStatus setCallback(void* context, DataCallback callback, std::string& err);
    ProcessorStatus setPattern(PatternList patterns, std::string& err);

    // The scanner's decode-header setting, which makes it send frames: '0' or '1', or 0 on failure.
    char getDecHdr(std::string& err, std::uint32_t timeoutMs);
    bool changeDecHdr(bool on, std::string& err, std::uint32_t timeoutMs);

    // With touchDecHdr, the decode header is set to decHdrOn on the way.
    ProcessorStatus switchProcessorState(ProcessorState newState, bool touchDecHdr, bool decHdrOn,
                                         std::string& err, std::uint32_t timeoutMs);

private:
    void startThread();
    void threadRoutine();

    // Each runs until the state is switched (true) or the processor shuts down (false).
    bool identifySemaphoreJob();
    bool rawSemaphoreJob();
    bool idleJob();
    bool runJob(const LogSource& log, const char* switchText, auto parseChunk, auto leaveState);

    void enterState(const LogSource& log, ProcessorState newState);
    ProcessorStatus checkCanSend(const LogSource& log, std::string& err) const;
    ProcessorStatus sendForReply(const LogSource& log, std::string_view message, std::string& err);

    static constexpr long semaphoreMaximum = 256;

    InterfacePort* const port;
    std::atomic<ProcessorState> state;
    const platform::Semaphore dataSemaphore{semaphoreMaximum};
    const platform::Event shutdownEvent{platform::Event::Reset::Manual};
    const platform::Event switchRequestEvent{platform::Event::Reset::Automatic};
    const platform::Event switchDoneEvent{platform::Event::Reset::Automatic};

    // Gives the reply slot to one synchronous command at a time.
    platform::CriticalSection commandLock;
    CReplySlot replySlot;

    std::unique_ptr<CDataReceiver> receiver;
    std::unique_ptr<CDataParser> parser;
    CThread worker;
};
