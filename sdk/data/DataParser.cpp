#include "sdk/data/DataParser.h"

#include "platform/Boundary.h"
#include "sdk/common/Ascii.h"
#include "sdk/common/CritSecGuard.h"
#include "sdk/data/DataHandler.h"
#include "sdk/data/MenuData.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The header of a SynFeFrame: SYN, a marker, the payload length in four bytes, lowest first, and CR.
constexpr std::size_t markerOffset = 1;
constexpr std::size_t lengthOffset = 2;
constexpr std::size_t crOffset = 6;
constexpr std::size_t headerLength = 7;

constexpr std::size_t bufferReserve = 102400;
constexpr std::size_t compactionThreshold = bufferReserve / 2;
constexpr std::size_t overflowThreshold = bufferReserve * 100;

} // namespace

CDataParser::CDataParser(CReceiver* receiver) : receiver{receiver}
{
    const CLogHelper log{"CDataParser::CDataParser"};
    if (!receiver)
        log.error("null data receiver object!");
    localBuf.reserve(bufferReserve);
}

CDataParser::~CDataParser()
{
    const CLogHelper log{"CDataParser::~CDataParser"};
}

void CDataParser::setCallback(void* context, DataCallback callback)
{
    listener.set({context, callback});
}

bool CDataParser::setPattern(PatternList replacement)
{
    // An empty pattern would fit everywhere and consume nothing.
    std::erase(replacement, "");
    if (!patternLock.tryLock())
        return false;
    newPatterns = std::move(replacement);
    hasNewPatterns = true;
    patternLock.unlock();
    return true;
}

void CDataParser::adoptNewPatterns()
{
    if (!hasNewPatterns)
        return;
    const CCritSecGuard guard{patternLock};
    patterns.swap(newPatterns);
    hasNewPatterns = false;
}

void CDataParser::parseRaw()
{
    const CLogHelper log{"CDataParser::parseRaw"};
    if (auto chunk = takeChunk(log, "null data pointer!"))
        deliver(log, std::move(chunk));
}

void CDataParser::parseData(CReplySlot& replySlot)
{
    const CLogHelper log{"CDataParser::parseData"};
    try {
        if (!fillInLocalBuf()) {
            log.error("fillInLocalBuf failed and exit now!");
            return;
        }
        adoptNewPatterns();
        scan(log, replySlot);
    } catch (const std::out_of_range& failure) {
        log.error("out of range at", markLocation, " with error ", failure.what());
    } catch (...) {
        log.error("unknown error!");
    }
    cleanUpLocalBuf();
}

void CDataParser::dropIncompleteFrame()
{
    if (!busy)
        return;
    localBuf.resize(markLocation);
    pendingLength = 0;
    busy = false;
}

std::unique_ptr<CData> CDataParser::takeChunk(const LogSource& log, const char* whenEmpty)
{
    std::unique_ptr<CData> chunk = receiver ? receiver->getQHead() : nullptr;
    if (!chunk)
        log.error(receiver ? whenEmpty : "null data receiver!");
    return chunk;
}

bool CDataParser::fillInLocalBuf()
{
    const CLogHelper log{"CDataParser::fillInLocalBuf"};
    const auto chunk = takeChunk(log, "null data pointer exit now.");
    if (chunk)
        localBuf += asText(chunk->getData());
    return chunk != nullptr;
}

void CDataParser::scan(const LogSource& log, CReplySlot& replySlot)
{
    while (markLocation < localBuf.size()) {
        const Match record =
            unscanned().starts_with(ascii::SYN) ? identifySynFeData() : identifyMenuResponse(replySlot);
        if (record == Match::Undecided) {
            if (busy)
                log.trace("can't identify the HTAG end.");
            return;
        }
        if (record == Match::No) {
            log.trace("can't identify for menu response, then move index now!");
            if (++markLocation - finishLocation > overflowThreshold)
                flushOverflow();
        }
        log.trace("move mark location to ", markLocation);
    }
}

// The bytes begin with SYN. Each further byte may rule a header out, so that a stray SYN holds up as little
// as possible of what follows it.
CDataParser::Finding CDataParser::matchHeader(std::string_view bytes)
{
    if (bytes.size() > markerOffset && bytes[markerOffset] != '\xFE' && bytes[markerOffset] != '~')
        return {Match::No};

    std::uint32_t length = 0;
    for (std::size_t i = lengthOffset; i < std::min(bytes.size(), crOffset); ++i)
        length |= std::uint32_t{asBytes(bytes)[i]} << 8 * (i - lengthOffset);
    if (length > overflowThreshold)
        return {Match::No};

    if (bytes.size() < headerLength)
        return {Match::Undecided};
    return {bytes[crOffset] == ascii::CR ? Match::Yes : Match::No, length};
}

CDataParser::Match CDataParser::identifySynFeData()
{
    const CLogHelper log{"CDataParser::identifySynFeData"};
    if (!busy) {
        const Finding header = matchHeader(unscanned());
        if (header.match != Match::Yes)
            return header.match;

        // A large frame gets its room at once, with some to spare for the rest of its last chunk.
        if (header.length > compactionThreshold)
            localBuf.reserve(markLocation + header.length + compactionThreshold);
        busy = true;
        pendingLength = header.length;
        log.trace("syn fe data length is ", pendingLength, " current is ", unscanned().size() - headerLength);
    }

    const std::string_view payload = unscanned().substr(headerLength, pendingLength);
    if (payload.size() < pendingLength) {
        log.trace("can't get whole data exit now.");
        return Match::Undecided;
    }

    if (auto record = CDataHandler::identifyData(asBytes(payload)))
        deliver(log, std::move(record));
    else
        log.error("can't identify the data!");
    markLocation += headerLength + std::exchange(pendingLength, 0);
    finishLocation = markLocation;
    busy = false;
    return Match::Yes;
}

CDataParser::Match CDataParser::matchPattern(std::string_view bytes, std::string_view pattern)
{
    if (!bytes.starts_with(pattern))
        return pattern.starts_with(bytes) ? Match::Undecided : Match::No;

    // A pattern that holds SYN must not rob a frame of its first bytes.
    for (std::size_t i = 1; i < pattern.size(); ++i) {
        const Match header = pattern[i] == ascii::SYN ? matchHeader(bytes.substr(i)).match : Match::No;
        if (header != Match::No)
            return header == Match::Yes ? Match::No : Match::Undecided;
    }
    return Match::Yes;
}

CDataParser::Finding CDataParser::checkPatternMatch() const
{
    constexpr LogSource log{"CDataParser::checkPatternMatch"};
    const std::string_view bytes = unscanned();
    for (const std::string& pattern : patterns) {
        const Match match = pattern.front() == bytes.front() ? matchPattern(bytes, pattern) : Match::No;
        if (match == Match::Yes)
            log.trace("Found match string ", pattern);
        if (match != Match::No)
            return {match, pattern.size()};
        log.trace("Not match string ", pattern);
    }
    return {Match::No};
}

CDataParser::Match CDataParser::identifyMenuResponse(CReplySlot& replySlot)
{
    const CLogHelper log{"CDataParser::identifyMenuResponse"};
    const Finding terminator = checkPatternMatch();
    if (terminator.match != Match::Yes)
        return terminator.match;

    log.trace("The pattern match in the local buff.");
    const std::size_t end = markLocation + terminator.length;
    auto reply = makeRecord<CMenuData>(sinceLastRecord(end));
    if (!reply->parse())
        log.error("can't fill in the attributes for this menu response!");
    if (auto unawaited = replySlot.offer(std::move(reply)))
        deliver(log, std::move(unawaited));
    finishLocation = markLocation = end;
    return Match::Yes;
}

void CDataParser::flushOverflow()
{
    const CLogHelper log{"CDataParser::flushOverflow"};
    log.warning("buf size bigger than 10000K!");
    deliver(log, makeRecord<CData>(sinceLastRecord(markLocation), EDT_MENU_RESPONSE));
    finishLocation = markLocation;
}

// A byte moves at most once: the tail that stays is not moved again before it has been consumed.
void CDataParser::cleanUpLocalBuf()
{
    const CLogHelper log{"CDataParser::cleanUpLocalBuf"};
    if (localBuf.size() <= compactionThreshold) {
        log.trace("no need to clean up local buff");
        return;
    }
    if (finishLocation == 0)
        return;

    localBuf.erase(0, finishLocation);
    if (!localBuf.empty())
        log.trace("in cleanUpLocalBuf of data parser, finishLocation is ", finishLocation,
                  " current buf size is ", localBuf.size());
    markLocation -= std::exchange(finishLocation, 0);
}

std::string_view CDataParser::unscanned() const
{
    return std::string_view{localBuf}.substr(markLocation);
}

ByteSpan CDataParser::sinceLastRecord(std::size_t end) const
{
    return asBytes(std::string_view{localBuf}.substr(finishLocation, end - finishLocation));
}

// A callback that throws neither gets its record again nor holds up those behind it.
void CDataParser::deliver(const LogSource& log, std::unique_ptr<CData> record) const
{
    const Listener current = listener.get();
    if (!current.callback)
        log.error("null call back pointer!");
    else if (!platform::attempt([&] { current.callback(current.context, std::move(record)); }))
        log.error("unknown error!");
}
