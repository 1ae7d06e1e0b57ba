#pragma once

#include "platform/Sync.h"
#include "sdk/common/Logger.h"
#include "sdk/data/Receiver.h"
#include "sdk/data/ReplySlot.h"

#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

using PatternList = std::vector<std::string>;

// What ends a menu reply: ACK, NAK or ENQ, and a terminator.
inline constexpr std::array<std::string_view, 9> defaultPattern{
    "\x06@", "\x06!", "\x06.", "\x15@", "\x15!", "\x15.", "\x05@", "\x05!", "\x05.",
};

// Turns a receiver's chunks into records. A frame is SYN, 0xFE or '~', a 32-bit length, CR and that many
// bytes; a reply is whatever lies between the previous record and the end of a pattern.
//
// The records do not depend on where the stream is cut into chunks: the scan stops at the first bytes that
// may yet become a header or a pattern, and resumes there.
//
// One thread parses. Any thread may call the setters and isBusy.
class CDataParser {
public:
    explicit CDataParser(CReceiver* receiver);
    ~CDataParser();

    // A call of the previous callback that is under way runs to its end.
    void setCallback(void* context, DataCallback callback);

    // Holds from the next chunk on; the first pattern that fits wins. False, at once, when the list is in
    // use.
    bool setPattern(PatternList replacement);

    // Whether a frame has begun and has not been handed on yet.
    bool isBusy() const { return busy; }

    // Each takes one chunk. The first hands it on as it is; the second hands on the records that it
    // completes.
    void parseRaw();
    void parseData(CReplySlot& replySlot);

    // Forgets a frame that has begun and not ended, with its bytes. The parsing thread calls it when the
    // stream goes elsewhere, or the parser would stay busy for good.
    void dropIncompleteFrame();

private:
    struct Listener {
        void* context = nullptr;
        DataCallback callback = nullptr;
    };

    enum class Match { No, Undecided, Yes };

    // What stands at one place of the buffer. The length is a header's payload length, or that of a pattern.
    struct Finding {
        Match match;
        std::uint32_t length = 0;
    };

    static Finding matchHeader(std::string_view bytes);
    static Match matchPattern(std::string_view bytes, std::string_view pattern);

    std::unique_ptr<CData> takeChunk(const LogSource& log, const char* whenEmpty);
    bool fillInLocalBuf();
    void adoptNewPatterns();
    void scan(const LogSource& log, CReplySlot& replySlot);
    Match identifySynFeData();
    Match identifyMenuResponse(CReplySlot& replySlot);
    Finding checkPatternMatch() const;
    void flushOverflow();
    void cleanUpLocalBuf();
    std::string_view unscanned() const;
    ByteSpan sinceLastRecord(std::size_t end) const;
    void deliver(const LogSource& log, std::unique_ptr<CData> record) const;

    CReceiver* const receiver;
    platform::Guarded<Listener> listener;
    std::atomic<bool> busy{false};

    // A new list waits here for the parsing thread, which therefore scans without the lock.
    platform::CriticalSection patternLock;
    PatternList newPatterns;
    std::atomic<bool> hasNewPatterns{false};

    // The parsing thread's own.
    PatternList patterns{defaultPattern.begin(), defaultPattern.end()};
    std::string localBuf;
    std::size_t finishLocation = 0;  // Just behind the last record.
    std::size_t markLocation = 0;    // Where the scan resumes; at the header while a frame is collected.
    std::uint32_t pendingLength = 0; // That frame's payload length.
};
