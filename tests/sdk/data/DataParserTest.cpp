#include "sdk/data/DataParser.h"

#include "sdk/data/DataReceiver.h"
#include "sim/Wire.h"
#include "tests/sdk/data/Recorder.h"
#include "tests/support/LockWaits.h"

#include <random>

using namespace std::literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Records = std::vector<std::string>;

constexpr std::size_t overflowThreshold = 10240000;

// The list of the service object: the default one, and the replies to enabling and disabling.
PatternList servicePatterns()
{
    PatternList patterns{defaultPattern.begin(), defaultPattern.end()};
    for (const char digit : "01"sv) {
        for (const char status : "\x06\x05\x15"sv)
            patterns.push_back({digit, status, digit, status});
    }
    return patterns;
}

// What the process has committed for itself. A heap block larger than a few hundred kilobytes has a region of
// its own, which goes back when the block is freed.
std::size_t committedBytes()
{
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
    }
    return total;
}

class DataParser : public testing::Test {
protected:
    DataParser()
    {
        queue.shutdown();
        restart();
    }

    void restart(const PatternList& patterns = servicePatterns())
    {
        parser.emplace(&queue);
        parser->setCallback(&recorder, Recorder::callback);
        EXPECT_TRUE(parser->setPattern(patterns));
    }

    Records feed(std::string_view bytes, const std::function<std::size_t()>& chunkSize)
    {
        while (!bytes.empty()) {
            const std::string_view chunk = bytes.substr(0, chunkSize());
            bytes.remove_prefix(chunk.size());
            queue.addToQueue(makeRecord<CData>(asBytes(chunk)));
            parser->parseData(replySlot);
        }
        return recorder.take();
    }

    Records feed(std::string_view bytes, std::size_t chunkSize = SIZE_MAX)
    {
        return feed(bytes, [=] { return chunkSize; });
    }

    void expectAtEveryCut(std::string_view stream, const Records& expected,
                          const PatternList& patterns = servicePatterns())
    {
        SCOPED_TRACE(testing::PrintToString(stream));
        for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
            restart(patterns);
            EXPECT_EQ(feed(stream, cut), expected) << "chunks of " << cut;
        }
    }

    CDataReceiver queue{nullptr, nullptr, {}};
    CReplySlot replySlot;
    Recorder recorder;
    std::optional<CDataParser> parser;
};

} // namespace

TEST_F(DataParser, EachRecordComesWithItsLastByteWhereverTheStreamIsCut)
{
    const std::string scan = sim::barcodeFrame("42");
    const std::string scanned = "barcode 106 C0 42";
    const std::pair<std::string, Records> cases[] = {
        {"DECHDR1\x06!" + scan + "X\x15.", {"reply DECHDR1\x06!", scanned, "reply X\x15."}},
        {"\x06!" + scan + "\x05@", {"reply \x06!", scanned, "reply \x05@"}},
        {"1\0061\006" + scan + "0\0250\025", {"reply 1\0061\006", scanned, "reply 0\0250\025"}},
        {"a\x06@b\x06!c\x06.d\x15@e\x15!f\x15.g\x05@h\x05!i\x05.",
         {"reply a\x06@", "reply b\x06!", "reply c\x06.", "reply d\x15@", "reply e\x15!", "reply f\x15.",
          "reply g\x05@", "reply h\x05!", "reply i\x05."}},

        // What stands before a frame is dropped, even the beginning of a pattern or of a header.
        {"noise" + scan + "X\x06!", {scanned, "reply X\x06!"}},
        {"1\0061" + scan + "\006" + scan, {scanned, scanned}},
        {"\x16" + scan + "\x16~" + scan, {scanned, scanned}},

        // A stray SYN is part of a reply, and does not hold it up.
        {"A\x16\x06!", {"reply A\x16\x06!"}},
        {"\x16~ab\x06!", {"reply \x16~ab\x06!"}},
        {"\x16\xFE\1\0\0\0x\x06!"s, {"reply \x16\xFE\1\0\0\0x\x06!"s}},

        // Nothing inside a frame counts.
        {sim::frame(scan + "X\x06!"), {"raw " + scan + "X\x06!"}},
        {"\x16~\2\0\0\0\rab"s + sim::frame("") + scan, {"raw ab", "raw ", scanned}},

        // A length of 10,240,001 starts no frame.
        {"\x16\xFE\x01\x40\x9C\0\r"s + scan, {scanned}},
    };
    for (const auto& [stream, expected] : cases)
        expectAtEveryCut(stream, expected);
}

TEST_F(DataParser, ALengthThatLooksLikeAPatternIsStillALength)
{
    const std::string payload(0x2106, 'x');
    EXPECT_THAT(feed(sim::frame(payload), 1), ElementsAre("raw " + payload));
}

TEST_F(DataParser, TheEarliestPatternWinsThenTheFirstListedButNoneAgainstAFrame)
{
    expectAtEveryCut("ABCDABC.", {"reply ABCD", "reply ABC"}, {"", "BC", "ABCD"});
    expectAtEveryCut("ABCAB.", {"reply ABC", "reply AB"}, {"ABC", "AB"});
    expectAtEveryCut("A" + sim::frame("f") + "A\x16.", {"raw f", "reply A\x16"}, {"A\x16"});
}

TEST_F(DataParser, RandomStreamsGiveTheSameRecordsInOnePieceAndInMany)
{
    const std::string pieces[] = {
        "\x16",
        "\x16\xFE",
        "~",
        "\0\0\0\r"s,
        "\x06",
        "\x15",
        "!",
        "1\x06",
        "0\x05",
        sim::frame("MSGGET1"),
        sim::barcodeFrame("1\x06!"),
        sim::imageFrame(sim::sampleBytes(300)),
        sim::frame("IMGSHP"),
    };
    for (unsigned seed = 1; seed <= 10; ++seed) {
        // Long enough for the buffer to be compacted on the way.
        std::mt19937 random{seed};
        std::string stream;
        while (stream.size() < 120000)
            stream += random() % 8 ? pieces[random() % std::size(pieces)] : std::string(1, random());

        restart();
        const Records whole = feed(stream);
        EXPECT_GT(whole.size(), 10U) << "seed " << seed;
        restart();
        EXPECT_TRUE(feed(stream, [&] { return 1 + random() % 40; }) == whole) << "seed " << seed;
    }
}

TEST_F(DataParser, ItIsBusyFromAFramesHeaderToItsEnd)
{
    const std::string frame = sim::frame("ab");
    std::string busy;
    for (const char byte : frame) {
        feed({&byte, 1});
        busy += concat(parser->isBusy());
    }
    EXPECT_EQ(busy, "000000110");
}

TEST_F(DataParser, AWaitingCommandGetsTheFirstReplyAndTheCallbackEverythingElse)
{
    replySlot.expect();
    EXPECT_THAT(feed(sim::frame("f") + "one\x06!two\x06!"), ElementsAre("raw f", "reply two\x06!"));
    EXPECT_EQ(describe(*replySlot.take()), "reply one\x06!");
    EXPECT_THAT(feed("three\x06!"), ElementsAre("reply three\x06!"));
}

// A list that comes while the parsing thread takes up the last one is refused, so that it is not lost unseen.
TEST_F(DataParser, AListThatFindsTheLastOneBeingTakenUpIsRefused)
{
    std::optional<LockWaits> waits{std::in_place};
    EXPECT_TRUE(parser->setPattern({"X!"}));
    queue.addToQueue(makeRecord<CData>({}));
    parser->parseData(replySlot);
    CRITICAL_SECTION* const patternLock = waits->lastEntered(GetCurrentThreadId());
    waits.reset();
    ASSERT_NE(patternLock, nullptr);

    const platform::Event held{platform::Event::Reset::Manual};
    const platform::Event done{platform::Event::Reset::Manual};
    CThread holder{[&] {
        EnterCriticalSection(patternLock);
        held.set();
        done.wait(patienceMs);
        LeaveCriticalSection(patternLock);
    }};
    ASSERT_TRUE(held.wait(patienceMs));
    EXPECT_FALSE(parser->setPattern({"Y!"}));
    done.set();
    holder.join(LogSource{"test"});
    EXPECT_THAT(feed("aY!bX!"), ElementsAre("reply aY!bX!"));
}

TEST_F(DataParser, ACallbackThatIsMissingOrThrowsCostsOnlyItsOwnRecord)
{
    parser->setCallback(nullptr, nullptr);
    EXPECT_THAT(feed(sim::frame("a") + "b\x06!"), IsEmpty());

    parser->setCallback(&recorder, Recorder::callback);
    recorder.reaction = [](const CData&) { throw std::runtime_error{"refused"}; };
    EXPECT_THAT(feed(sim::frame("c") + "d\x06!"), ElementsAre("raw c", "reply d\x06!"));
    EXPECT_THAT(feed(sim::frame("e")), ElementsAre("raw e"));
}

// In report-sized chunks, a parser that rescanned or moved its buffer for each would need hours for these.

TEST_F(DataParser, TenMegabytesPassAsOneImageAndAsManyFrames)
{
    const std::string image = sim::sampleBytes(overflowThreshold - 11);
    EXPECT_TRUE(feed(sim::imageFrame(image), 56) == Records{"image 8 " + image});

    const std::string scan = sim::barcodeFrame(std::string(80, '7'));
    std::string stream;
    while (stream.size() < overflowThreshold)
        stream += scan;
    EXPECT_EQ(feed(stream, 56).size(), stream.size() / scan.size());
}

TEST_F(DataParser, TenMegabytesWithoutARecordAreHandedOnUnidentified)
{
    restart({"\x06!"});
    const std::string noise(overflowThreshold + 1, '\x06');
    const Records expected{"raw f", "unidentified " + noise, "reply tail\x06!"};
    EXPECT_TRUE(feed(sim::frame("f") + noise + "tail\x06!", 56) == expected);
}

// A till parses for days on end: the bytes of what has been handed on do not stay.
TEST_F(DataParser, WhatHasBeenParsedIsLetGoOf)
{
    const std::string scan = sim::barcodeFrame(std::string(80, '7'));
    std::string frames;
    while (frames.size() < 1000000)
        frames += scan;
    std::size_t records = 0;
    parser->setCallback(&records,
                        [](void* count, std::unique_ptr<CData>) { ++*static_cast<std::size_t*>(count); });

    constexpr int rounds = 50;
    const std::size_t before = committedBytes();
    for (int round = 0; round < rounds; ++round)
        feed(frames, 4096);
    EXPECT_EQ(records, rounds * (frames.size() / scan.size()));
    EXPECT_LT(committedBytes(), before + frames.size()) << "after " << rounds * frames.size() << " bytes";
}
