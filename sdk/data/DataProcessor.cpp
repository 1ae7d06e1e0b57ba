#include "sdk/data/DataProcessor.h"

#include "sdk/data/MenuData.h"

#include <array>
#include <new>

namespace {

constexpr std::string_view queryDecHdr = "\x16M\rDECHDR?!";
constexpr std::string_view turnOnDecHdr = "\x16M\rDECHDR1!";
constexpr std::string_view turnOffDecHdr = "\x16M\rDECHDR0!";

constexpr std::uint32_t switchWaitStepMs = 10000;

// Hands the result back: `return fail(log, err, DP_TIMEOUT, "No reply!");`
template <typename Result>
Result fail(const LogSource& log, std::string& err, Result result, std::string text,
            LogCategory category = LOG_ERROR)
{
    log(category, text);
    err = std::move(text);
    return result;
}

// The three ways in which a record can fail to be an accepted command's reply.
struct Complaints {
    const char* otherType;
    const char* notMenuData;
    const char* notAccepted;
};

// Null when there is nothing to complain of, and then the record is a CMenuData.
const char* findComplaint(const CData& record, const Complaints& complaints)
{
    if (record.getType() != EDT_MENU_RESPONSE)
        return complaints.otherType;
    const auto* reply = dynamic_cast<const CMenuData*>(&record);
    if (!reply)
        return complaints.notMenuData;
    return reply->status == REPLY_ACK ? nullptr : complaints.notAccepted;
}

} // namespace

CDataProcessor::CDataProcessor(InterfacePort* port, ProcessorState initialState, HandshakeFlags flags)
    : port{port}, state{initialState}
{
    const CLogHelper log{"CDataProcessor::CDataProcessor"};
    if (!port)
        log.error("interface pointer is null!");

    try {
        log.trace("create the data receiver now.");
        receiver = std::make_unique<CDataReceiver>(&dataSemaphore, port, flags);
        parser = std::make_unique<CDataParser>(receiver.get());
        log.trace("start the thread now.");
        startThread();
    } catch (const std::bad_alloc& failure) {
        log.trace("memory allocation failed with: ", failure.what());
    } catch (...) {
        log.trace("unknown error.");
    }
}

CDataProcessor::~CDataProcessor()
{
    const CLogHelper log{"CDataProcessor::~CDataProcessor"};

    // The reader stops first, so that the worker's last look at the queue finds all that was ever read.
    if (receiver)
        receiver->shutdown();
    shutdownEvent.set();
    worker.join(log);

    log.trace("delete data receiver now.");
    receiver.reset();
    log.trace("delete data parser now.");
    parser.reset();
    log.trace("de-construct data processor, running thread exit, close all handles now.");
}

void CDataProcessor::startThread()
{
    const CLogHelper log{"CDataProcessor::startThread"};
    worker = CThread{[this] { threadRoutine(); }};
}

void CDataProcessor::threadRoutine()
{
    const CLogHelper log{"CDataProcessor::threadRoutine"};
    for (bool running = true; running;) {
        switch (state) {
        case DP_STATE_RAW:
            running = rawSemaphoreJob();
            break;
        case DP_STATE_IDENTIFY:
            running = identifySemaphoreJob();
            break;
        default:
            running = idleJob();
        }
    }
}

bool CDataProcessor::runJob(const LogSource& log, const char* switchText, auto parseChunk, auto leaveState)
{
    // Orders come before data, which may never end; what is queued when one comes is parsed all the same.
    enum : DWORD { shutDown = WAIT_OBJECT_0, switchState, chunkSignalled };
    const std::array handles{shutdownEvent.get(), switchRequestEvent.get(), dataSemaphore.get()};
    const auto parseQueued = [&] {
        for (std::size_t left = receiver->queueLength(); left > 0; --left)
            parseChunk();
    };

    for (;;) {
        // The semaphore cannot count a long backlog, so the queue decides whether there is work.
        const DWORD timeoutMs = receiver->queueLength() > 0 ? 0 : INFINITE;
        switch (WaitForMultipleObjects(handles.size(), handles.data(), FALSE, timeoutMs)) {
        case chunkSignalled:
        case WAIT_TIMEOUT:
            if (receiver->queueLength() > 0)
                parseChunk();
            break;
        case shutDown:
            parseQueued();
            log.trace("shutdown and exit now.");
            return false;
        case switchState:
            parseQueued();
            leaveState();
            log.trace(switchText);
            switchDoneEvent.set();
            return true;
        default:
            log.fatal("can't happen!");
        }
    }
}

bool CDataProcessor::identifySemaphoreJob()
{
    const CLogHelper log{"CDataProcessor::identifySemaphoreJob"};
    return runJob(
        log, "switch to raw and exit now.", [this] { parser->parseData(replySlot); },
        [this] { parser->dropIncompleteFrame(); });
}

bool CDataProcessor::rawSemaphoreJob()
{
    const CLogHelper log{"CDataProcessor::rawSemaphoreJob"};
    return runJob(
        log, "switch to identify and exit now.", [this] { parser->parseRaw(); }, [] {});
}

// In a state that has no job, chunks stay queued.
bool CDataProcessor::idleJob()
{
    const std::array handles{shutdownEvent.get(), switchRequestEvent.get()};
    const bool switched =
        WaitForMultipleObjects(handles.size(), handles.data(), FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    if (switched)
        switchDoneEvent.set();
    return switched;
}

ProcessorStatus CDataProcessor::checkCanSend(const LogSource& log, std::string& err) const
{
    if (!port)
        return fail(log, err, DP_UNAVAILABLE, "null interface port!", LOG_FATAL);
    if (!receiver)
        return fail(log, err, DP_UNAVAILABLE, "null data receiver pointer!");
    return DP_OK;
}

std::unique_ptr<CData> CDataProcessor::sendMsgSync(ProcessorStatus& status, std::string_view message,
                                                   std::uint32_t timeoutMs, std::string& err)
{
    const CLogHelper log{"CDataProcessor::sendMsgSync"};
    status = state == DP_STATE_IDENTIFY
                 ? checkCanSend(log, err)
                 : fail(log, err, DP_WRONG_STATE, "this call only works at identify mode!", LOG_NOTICE);
    if (status != DP_OK)
        return nullptr;

    const CCritSecGuard turn{commandLock};
    const platform::ScopeExit stopWaiting{[this] { replySlot.take(); }};
    status = sendForReply(log, message, err);
    if (status != DP_OK)
        return nullptr;

    // The slot decides and not the wait: a reply that came just as the time ran out is not thrown away.
    const DWORD wait = replySlot.wait(timeoutMs);
    std::unique_ptr<CData> reply = replySlot.take();
    if (!reply)
        status = wait == WAIT_TIMEOUT ? fail(log, err, DP_TIMEOUT, "sendMsgSync wait until timeout!")
                                      : fail(log, err, DP_IO_FAILED, "sendMsgSync wait unknown error!");
    return reply;
}

ProcessorStatus CDataProcessor::sendForReply(const LogSource& log, std::string_view message, std::string& err)
{
    // The slot opens only once the port is ours, or it would catch the reply to the message ahead.
    const CCritSecGuard turn = receiver->lockWrites();
    log.trace("write to the interface port now.");
    receiver->sendDataForHandShaking();
    replySlot.expect();

    std::uint32_t count = 0;
    if (const std::uint32_t result = port->write(asBytes(message), &count))
        return fail(log, err, DP_IO_FAILED,
                    concat("write to the interface port failed! Error Code is: ", result,
                           " Error Description is: ", SystemMessage{result}));
    if (count < message.size())
        return fail(log, err, DP_IO_FAILED,
                    concat("not fully write to the interface port! Sent data length is: ", message.size(),
                           " Actually write length is: ", count));
    return DP_OK;
}

ProcessorStatus CDataProcessor::sendMsgAsync(std::string_view message, std::string& err)
{
    const CLogHelper log{"CDataProcessor::sendMsgAsync"};
    ProcessorStatus status = checkCanSend(log, err);
    if (status != DP_OK)
        return status;

    const CCritSecGuard turn = receiver->lockWrites();
    receiver->sendDataForHandShaking();
    log.trace("write to the interface port now.");
    std::uint32_t count = 0;
    if (port->write(asBytes(message), &count) != ERROR_SUCCESS)
        status = fail(log, err, DP_IO_FAILED, "write to the interface port failed!");
    if (count != message.size())
        status = fail(log, err, DP_IO_FAILED,
                      concat("not fully write to the interface port!, expected length:", message.size(),
                             ", actual length:", count));
    return status;
}

ProcessorStatus CDataProcessor::setCallback(void* context, DataCallback callback, std::string& err)
{
    const CLogHelper log{"CDataProcessor::setCallback"};
    if (!callback)
        return fail(log, err, DP_BAD_ARGUMENT, "callback pointer is null!");
    if (!parser)
        return fail(log, err, DP_BAD_ARGUMENT, "data parser pointer is null!");
    parser->setCallback(context, callback);
    return DP_OK;
}

ProcessorStatus CDataProcessor::setPattern(PatternList patterns, std::string& err)
{
    const CLogHelper log{"CDataProcessor::setPattern"};
    if (!parser)
        return fail(log, err, DP_UNAVAILABLE, "data parser pointer is null!");
    if (!parser->setPattern(std::move(patterns)))
        return fail(log, err, DP_UNAVAILABLE, "busy to set the pattern!");
    return DP_OK;
}

char CDataProcessor::getDecHdr(std::string& err, std::uint32_t timeoutMs)
{
    const CLogHelper log{"CDataProcessor::getDecHdr"};
    constexpr Complaints complaints{"can't query the dechdr setting! the response is not one menu data!",
                                    "can't query the dechdr setting! convert to menu data failed!",
                                    "can't query the dechdr setting! the response is not ACK!"};
    ProcessorStatus status = DP_OK;
    const auto reply = sendMsgSync(status, queryDecHdr, timeoutMs, err);
    if (!reply)
        return fail(log, err, '\0', "can't query the dechdr setting! no response get!", LOG_WARNING);
    if (const char* complaint = findComplaint(*reply, complaints))
        return fail(log, err, '\0', complaint, LOG_WARNING);
    return static_cast<char>(static_cast<const CMenuData&>(*reply).value);
}

bool CDataProcessor::changeDecHdr(bool on, std::string& err, std::uint32_t timeoutMs)
{
    const CLogHelper log{"CDataProcessor::changeDecHdr"};
    constexpr Complaints complaints{"can't set the dechdr setting! the response is not menu data!",
                                    "can't set the dechdr setting! convert to menu data failed!",
                                    "can't set the dechdr setting! menu response is not ACK!"};
    log.trace(on ? "start to turn on dechdr now!" : "start to turn off dechdr now!");
    ProcessorStatus status = DP_OK;
    const auto reply = sendMsgSync(status, on ? turnOnDecHdr : turnOffDecHdr, timeoutMs, err);
    if (!reply)
        return false;
    if (const char* complaint = findComplaint(*reply, complaints))
        return fail(log, err, false, complaint);
    return true;
}

// Only the identify state hears replies, so the decode header is changed on that side of the switch.
ProcessorStatus CDataProcessor::switchProcessorState(ProcessorState newState, bool touchDecHdr, bool decHdrOn,
                                                     std::string& err, std::uint32_t timeoutMs)
{
    const CLogHelper log{"CDataProcessor::switchProcessorState"};
    const ProcessorState oldState = state;
    if (newState == oldState) {
        log.trace("no need to change and exit now.");
        return DP_OK;
    }
    if (!parser || !worker)
        return DP_UNAVAILABLE;
    if (parser->isBusy())
        return fail(log, err, DP_UNAVAILABLE, "busy with identifying data now!");

    if (touchDecHdr && newState == DP_STATE_RAW)
        changeDecHdr(decHdrOn, err, timeoutMs);
    enterState(log, newState);
    if (touchDecHdr && newState == DP_STATE_IDENTIFY && !changeDecHdr(decHdrOn, err, timeoutMs)) {
        enterState(log, oldState);
        return fail(log, err, DP_UNAVAILABLE, "can't turn on dechdr! restore state!");
    }
    return DP_OK;
}

void CDataProcessor::enterState(const LogSource& log, ProcessorState newState)
{
    state = newState;
    switchRequestEvent.set();
    while (!switchDoneEvent.wait(switchWaitStepMs))
        log.warning("wait for state switch timeout for 10s, continue waitting...");
}
