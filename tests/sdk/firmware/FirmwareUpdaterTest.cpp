/*
 * Runs firmware flashes of simulated scanners through a simulated flash library and checks the
 * status, the error text, what the library was given and what the scanner heard. The fixture holds
 * the library, the settings and one updater; prepare connects a scanner and initializes the
 * updater, and flash then closes the connection and hands the port to the library. Faults and
 * library scripts are set after the preparation when they are meant for the flash. The later tests
 * cancel, flash or shut down from several threads and use holds and events, not sleeps, to fix the
 * order.
 */
#include "sdk/firmware/FirmwareUpdater.h"

#include "platform/CodePage.h"
#include "sdk/common/Thread.h"
#include "sdk/firmware/FlashProcess.h"
#include "sim/FlashLibrary.h"
#include "tests/sdk/connection/ConnectionFixture.h"
#include "tests/support/LockWaits.h"

#include <cstring>

using sim::FlashOption;
using sim::Link;
using testing::ElementsAre;

namespace {

std::string ansi(const std::filesystem::path& path)
{
    return platform::toAnsi(path.wstring());
}

void __cdecl keepProgress(void* context, std::uint32_t, std::uint32_t progress, std::uint32_t total)
{
    // The context is the vector that flash passes as its first argument. Multiplying first keeps
    // the fraction: 1 of 4 gives 100 / 4 = 25, where dividing first would give 0. The total must
    // not be zero, and the product fits 32 bits up to a progress of 42949672.
    static_cast<std::vector<std::uint32_t>*>(context)->push_back(100 * progress / total);
}

// Leaves nothing on this thread's stack of the calls that it has made so far.
[[gnu::noinline]] void overwriteStack()
{
    // The function must not be inlined, or the array would become part of the caller's frame
    // instead of covering the stack that earlier calls used. SecureZeroMemory is used because a
    // plain fill of an array that is never read could be optimized away.
    std::array<char, 16384> junk;
    SecureZeroMemory(junk.data(), junk.size());
}

} // namespace

// Adds an updater, its settings and the flash library to a connection fixture. The settings are
// passed anew at each call of intialize, so a test changes them and calls it again.
class FirmwareUpdater : public ConnectionFixture {
protected:
    FirmwareUpdater()
    {
        settings.dllFolder = ansi(sim::FlashLibrary::install());
        settings.progressCallback = keepProgress;
    }

    ~FirmwareUpdater() override
    {
        // The updater has to go before the checks, since it keeps the library loaded. In this way
        // every test of the fixture also proves that no tool and no module is left behind.
        updater.reset();
        EXPECT_EQ(library.record().liveTools, 0u);
        EXPECT_EQ(GetModuleHandleW(L"VTFLASH03.DLL"), nullptr);
    }

    FirmwareUpdaterStatus intialize() { return updater->intialize(connection.get(), settings); }
    FirmwareUpdaterStatus flash() { return updater->flashFirmware(&percents, firmware); }

    // An ASSERT leaves just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void prepare(Link link)
    {
        plug({link});
        ASSERT_EQ(connect(), CONNECTION_OK);
        ASSERT_EQ(intialize(), FWU_OK) << lastErrorOf(*updater);
        EXPECT_EQ(lastErrorOf(*updater), "intialize successful!");
        // Drops what connecting and preparing sent, so that the commands a test reads afterwards
        // belong to the flash.
        scanner->clearRecord();
    }

    sim::FlashLibrary library;
    std::string firmware = ansi(sim::FlashLibrary::writeFirmware());
    CFirmwareUpdaterTemplate settings;
    std::vector<std::uint32_t> percents;
    std::unique_ptr<CFirmwareUpdater> updater = std::make_unique<CFirmwareUpdater>();
};

TEST_F(FirmwareUpdater, FlashesASerialScannerAtItsLineSettings)
{
    for (const auto& [link, kind] :
         {std::pair{Link::Rs232, 0u}, {Link::OtherSerial, 0u}, {Link::UsbSerial, 2u}}) {
        // Progress is appended, so the values of the previous link would otherwise stay in front.
        percents.clear();
        ASSERT_NO_FATAL_FAILURE(prepare(link));
        // Read before the flash, which closes the port. The library must be given these very
        // settings.
        const DCB line = scanner->port().lineSettings();
        const COMMTIMEOUTS timeouts = scanner->port().timeouts();
        EXPECT_EQ(flash(), FWU_OK);

        const sim::FlashRecord given = library.record();
        // Both the order and the absence of further options count: no logging and no protocol
        // file, as neither was asked for.
        EXPECT_THAT(given.options,
                    ElementsAre(FlashOption::Callback, FlashOption::PortFileName, FlashOption::Interface,
                                FlashOption::SerialSettings, FlashOption::InitString));
        EXPECT_EQ(given.interfaceKind, kind);
        EXPECT_EQ(given.portFileName, scanner->port().path());
        ASSERT_TRUE(given.serialSettings);
        EXPECT_EQ(given.serialSettings->line.BaudRate, line.BaudRate);
        // COMMTIMEOUTS is five DWORDs without padding, so comparing the bytes compares the fields.
        EXPECT_EQ(std::memcmp(&given.serialSettings->timeouts, &timeouts, sizeof timeouts), 0);
        EXPECT_EQ(given.serialSettings->inputQueueSize, 65536u);
        EXPECT_EQ(given.serialSettings->outputQueueSize, 4096u);

        EXPECT_THAT(percents, ElementsAre(0, 25, 50, 75, 100));
        EXPECT_THAT(scanner->commands(), ElementsAre("FLSRDY."));
        EXPECT_FALSE(connection->isConnected());
        EXPECT_FALSE(scanner->port().isOpen());
    }
}

TEST_F(FirmwareUpdater, AHidPosScannerIsInItsModeForTheFlashEvenIfTheDisconnectFails)
{
    ASSERT_NO_FATAL_FAILURE(prepare(Link::HidPos));
    // Hits the first report, which belongs to the disconnect. The flash goes on regardless and
    // sends its own pair of reports around the library's work.
    machine.fail({"HidD_SetFeature"});
    EXPECT_EQ(flash(), FWU_OK) << lastErrorOf(*updater);

    EXPECT_THAT(scanner->commands(), ElementsAre(sim::hidPosOnCommand, "FLSRDY.", sim::hidPosOffCommand));
    EXPECT_EQ(library.record().interfaceKind, 1u);
    // A HID port goes to the library by its device's port name in capitals, where a serial port
    // goes by its path.
    EXPECT_EQ(library.record().portFileName, toWide(toUpper(device->portName)));
    EXPECT_FALSE(library.record().serialSettings);
    EXPECT_FALSE(connection->isConnected());

    // A scanner of another HID use is flashed as it is.
    ASSERT_NO_FATAL_FAILURE(prepare(Link::Hid));
    EXPECT_EQ(flash(), FWU_OK);
    EXPECT_THAT(scanner->commands(), ElementsAre("FLSRDY."));
}

TEST_F(FirmwareUpdater, AHidPosScannerIsGivenTimeToSettleBeforeItLeavesItsMode)
{
    ASSERT_NO_FATAL_FAILURE(prepare(Link::HidPos));
    // Started after the preparation, so the time spent connecting does not count. The unsigned
    // difference stays right even if the tick count wraps.
    const std::uint32_t began = GetTickCount();
    EXPECT_EQ(flash(), FWU_OK);
    EXPECT_GE(GetTickCount() - began, 500u);
}

TEST_F(FirmwareUpdater, TheLibrarysAnswerDecidesTheStatus)
{
    // Answer 6 is the success. Answers 3 and 4 blame the file, and the others are failures; 9 has
    // no name, which leaves the brackets empty but still fails.
    const struct {
        std::uint32_t answer;
        FirmwareUpdaterStatus status;
        const char* textEnd;
    } cases[] = {
        {6, FWU_OK, "flashFirmware successful!"},
        {3, FWU_LIBRARY_OR_FILE, "firmware.bin] Return [CUR_FILEBAD]"},
        {4, FWU_LIBRARY_OR_FILE, "Return [CUR_FILE_INCOMPATIBLE]"},
        {5, FWU_FAILURE, "Return [CUR_FAILURE_BRICK]"},
        {7, FWU_FAILURE, "Return [CUR_SCANNER_NOT_IN_BASE]"},
        {8, FWU_FAILURE, "Return [CUR_SCANNER_LOW_BATTERY]"},
        {9, FWU_FAILURE, "Return []"},
    };
    // One preparation serves all the rows: the updater can flash again although the first flash
    // has closed the connection.
    ASSERT_NO_FATAL_FAILURE(prepare(Link::UsbSerial));
    for (const auto& c : cases) {
        library.setScript({.result = c.answer});
        EXPECT_EQ(flash(), c.status) << c.answer;
        EXPECT_THAT(lastErrorOf(*updater), testing::EndsWith(c.textEnd));
    }

    library.setScript({.refusals{{FlashOption::Cancel, 2}}});
    // A cancel that the library refuses is reported as a failure, with the option's name and the
    // refusal in the text.
    EXPECT_EQ(updater->cancelFlash(), FWU_FAILURE);
    EXPECT_EQ(lastErrorOf(*updater), "API setCancelIO: Input[] Return [CGSRET_FAILURE]");
}

TEST_F(FirmwareUpdater, AScannerThatCannotBeReachedAroundTheFlashIsAFailure)
{
    // The disconnect sends the first report, and the flash the second and the third.
    const struct {
        Link link;
        sim::Fault fault;
        std::uint32_t answer;
        // How many flashes the library must have begun: 0 when the fault comes before it is
        // called, 1 when the report after it fails. The last two rows differ in the library's
        // answer; with 1 the text names both failures.
        unsigned flashes;
        const char* text;
    } cases[] = {
        {Link::Rs232, {"CreateFileW"}, 0, 0, "Open port failure: \\\\.\\COM3"},
        {Link::HidPos, {"CreateFileW"}, 0, 0, "Failed to open the port to send 254 report!"},
        {Link::HidPos, {"HidD_SetFeature", 2}, 0, 0, "Failure in sending 254 report."},
        {Link::HidPos, {"HidD_SetFeature", 3}, 0, 1, "Failure in sending 254 report."},
        {Link::HidPos, {"HidD_SetFeature", 3}, 1, 1, "[CUR_FAILURE] and failed to send 254 report!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_NO_FATAL_FAILURE(prepare(c.link));
        // The library's count runs on from row to row, so the difference is compared.
        const unsigned before = library.record().flashes;
        library.setScript({.result = c.answer});
        // Set after the preparation, whose own calls would otherwise use up the fault.
        machine.fail(c.fault);
        EXPECT_EQ(flash(), FWU_FAILURE);
        EXPECT_THAT(lastErrorOf(*updater), testing::EndsWith(c.text));
        EXPECT_EQ(library.record().flashes - before, c.flashes);
    }
}

TEST_F(FirmwareUpdater, APreparationThatFailsSaysWhyAndAllowsNoFlash)
{
    // Each row spoils one thing in the settings, the library or the port calls. The expected text
    // is compared whole, so it also fixes how a refused call lists its input.
    const struct {
        std::function<void()> spoil;
        FirmwareUpdaterStatus status;
        const char* text;
    } cases[] = {
        {[&] { settings.debugType = 3; }, FWU_FAILURE, "Invalid debug type setting!"},
        {[&] { settings.debugLevel = 4; }, FWU_FAILURE, "Invalid debug level setting!"},
        {[&] { settings.debugType = 1; }, FWU_FAILURE, "Invalid debug file name setting!"},
        {[&] { settings.dllFolder += "\\missing"; }, FWU_LIBRARY_OR_FILE, "can't find the dll file!"},
        {[&] { library.setScript({.noTool = true}); }, FWU_LIBRARY_OR_FILE, "load the dll file failed!"},
        {[&] {
             // A library that lacks one of its needed functions must be refused while it is
             // loaded, not when the function is first called.
             settings.dllFolder =
                 ansi(sim::FlashLibrary::install(3, "partial", sim::FlashLibrary::Exports::WithoutDestroy));
         },
         FWU_LIBRARY_OR_FILE, "load the dll file failed!"},
        {[&] { machine.fail({"GetCommState"}); }, FWU_FAILURE, "can't get the DCB of this port"},
        {[&] { machine.fail({"GetCommTimeouts"}); }, FWU_FAILURE,
         "can't get the timeout attribute of this port"},
        {[&] {
             library.setScript({.refusals{{FlashOption::Logging, 4}}});
         },
         FWU_FAILURE, "API setLogging: Input[DebugLevel 1 DebugType0 fileName ] Return [CGSRET_UNSUPPORTED]"},
        {[&] {
             // The input in the text is the line setting run together: 115200 baud, 8 data bits,
             // no parity and 1 stop bit give 1152008N1.
             library.setScript({.refusals{{FlashOption::SerialSettings, 3}}});
         },
         FWU_FAILURE, "API setWin32Rs232Settings: Input[WIN32_232_T 1152008N1] Return [CGSRET_NOTSET]"},
        {[&] {
             library.setScript({.refusals{{FlashOption::Interface, 1}}});
         },
         FWU_FAILURE, "API setInterface: Input[Interface 0] Return [CGSRET_INVALID]"},
        {[&] {
             library.setScript({.refusals{{FlashOption::InitString, 2}}});
         },
         FWU_FAILURE, "API getFlashInitstring: Input[] Return [CGSRET_FAILURE]"},
    };
    // Level 1 makes the preparation ask for a log, without which the logging row would have
    // nothing to refuse. Type 0 does so without a file name, which type 1 needs.
    settings.debugLevel = 1;
    settings.debugType = 0;
    const CFirmwareUpdaterTemplate good = settings;
    // A preparation succeeds first, so the rows also show that a later failure takes back the
    // readiness that the updater had.
    ASSERT_NO_FATAL_FAILURE(prepare(Link::Rs232));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        c.spoil();
        EXPECT_EQ(intialize(), c.status);
        EXPECT_EQ(lastErrorOf(*updater), c.text);
        EXPECT_EQ(flash(), FWU_NOT_INITIALIZED);
        EXPECT_EQ(updater->cancelFlash(), FWU_NOT_INITIALIZED);
        settings = good;
        library.setScript({});
    }
    // The failed preparations and refused flashes must leave the connection's port open.
    EXPECT_TRUE(scanner->port().isOpen());
}

TEST_F(FirmwareUpdater, NeedsAnExclusiveConnectionOrAHandleWhichItThenCloses)
{
    plug({Link::Hid});
    // The scanner is plugged but not connected yet. The next call fails too, as connect(false)
    // gives a connection that is not exclusive.
    EXPECT_EQ(intialize(), FWU_FAILURE);
    ASSERT_EQ(connect(false), CONNECTION_OK);
    EXPECT_EQ(intialize(), FWU_FAILURE);
    EXPECT_EQ(lastErrorOf(*updater), "invalid CConnection paramter!");
    connection->disconnect();

    // A handle is what the flash then closes, even after a preparation through a connection.
    ASSERT_EQ(connect(), CONNECTION_OK);
    ASSERT_EQ(intialize(), FWU_OK);
    connection->disconnect();

    // Refused for its null value although the pointer to it is valid.
    HANDLE own = nullptr;
    EXPECT_EQ(updater->intialize(device.get(), &own, settings), FWU_FAILURE);
    EXPECT_EQ(lastErrorOf(*updater), "null handle pointer!");
    // Share mode 0 makes the handle exclusive.
    own = CreateFileW(scanner->port().path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_EQ(updater->intialize(nullptr, &own, settings), FWU_FAILURE);
    EXPECT_EQ(lastErrorOf(*updater), "null CDevice pointer!");
    // A copy, so that device itself stays fit for the preparation that must succeed below. It is
    // spoiled in two ways, first not connectible and then without a product.
    CDevice unfit = *device;
    unfit.connectible = false;
    EXPECT_EQ(updater->intialize(&unfit, &own, settings), FWU_FAILURE);
    EXPECT_EQ(lastErrorOf(*updater), "invalid CDevice object, the interface type not supported!");
    unfit.connectible = true;
    unfit.product.reset();
    EXPECT_EQ(updater->intialize(&unfit, &own, settings), FWU_FAILURE);
    ASSERT_EQ(updater->intialize(device.get(), &own, settings), FWU_OK);

    // An empty firmware path fails before the handle is touched, so the caller still owns an open
    // one.
    EXPECT_EQ(updater->flashFirmware(&percents, ""), FWU_FAILURE);
    EXPECT_NE(own, nullptr);
    EXPECT_EQ(flash(), FWU_OK);
    // The updater closes the handle and clears the caller's variable through the pointer it was
    // given, so that variable must live until the flash is over.
    EXPECT_EQ(own, nullptr);
    EXPECT_THAT(scanner->commands(), ElementsAre("FLSRDY."));
}

TEST_F(FirmwareUpdater, PathsKeepTheirLettersAndLevelZeroOrAnUnsetNumberAsksForNoLog)
{
    // A code page puts this letter at a byte that is not its Unicode number.
    const std::filesystem::path folder = std::filesystem::absolute(L"\u0160koln\u00ED");
    std::filesystem::create_directory(folder);
    firmware = ansi(sim::FlashLibrary::writeFirmware(folder / "new.bin"));
    settings.dllFolder = ansi(sim::FlashLibrary::install(3, folder));
    settings.protocolFile = ansi(folder / "protocol.ini");
    settings.debugFile = ansi(folder / "flash.log");
    settings.debugType = 1;
    settings.debugLevel = 0;
    ASSERT_NO_FATAL_FAILURE(prepare(Link::UsbSerial));
    EXPECT_FALSE(library.record().logging);
    // In either field -1 stands for unset. The preparation succeeds without a log and does not
    // reject the value, unlike the type 3 and level 4 of the failing cases.
    for (const auto& [type, level] : {std::pair{-1, 2}, {1, -1}}) {
        settings.debugType = type;
        settings.debugLevel = level;
        EXPECT_EQ(intialize(), FWU_OK) << type << level;
        EXPECT_FALSE(library.record().logging);
    }

    settings.debugType = 1;
    settings.debugLevel = 3;
    ASSERT_EQ(intialize(), FWU_OK);
    EXPECT_EQ(flash(), FWU_OK);
    const sim::FlashRecord given = library.record();
    EXPECT_EQ(given.protocolFile, (folder / "protocol.ini").wstring());
    ASSERT_TRUE(given.logging);
    EXPECT_EQ(std::tuple(given.logging->type, given.logging->file, given.logging->level),
              std::tuple(1u, (folder / "flash.log").wstring(), 3u));

    // A new preparation forgets what the last one asked for.
    settings.protocolFile.clear();
    settings.debugType = 2;
    settings.debugLevel = 2;
    // The flash above closed the connection, and a preparation needs an open one.
    ASSERT_EQ(connect(), CONNECTION_OK);
    ASSERT_EQ(intialize(), FWU_OK);
    EXPECT_FALSE(library.record().protocolFile);
    ASSERT_TRUE(library.record().logging);
    EXPECT_EQ(library.record().logging->type, 2u);

    // Going from a log to none must clear the request, not keep that of the preparation before.
    settings.debugLevel = 0;
    ASSERT_EQ(intialize(), FWU_OK);
    EXPECT_FALSE(library.record().logging);
}

TEST_F(FirmwareUpdater, AnInitStringMayBeEmptyOrFillItsBufferAndNeedsNoAnswer)
{
    // With length 0 the scanner must hear nothing, and with 2000 it must hear every character,
    // with none cut off at the end.
    for (const std::size_t length : {0, 2000}) {
        library.setScript({.initString = std::wstring(length, L'x')});
        ASSERT_NO_FATAL_FAILURE(prepare(Link::UsbSerial));
        EXPECT_EQ(flash(), FWU_OK);
        EXPECT_EQ(scanner->heard(), std::string(length, 'x'));
    }
}

TEST_F(FirmwareUpdater, AFlashThatCannotMarkItsScannerAsBusyLeavesItAlone)
{
    ASSERT_NO_FATAL_FAILURE(prepare(Link::UsbSerial));
    machine.exhaustEvents();
    EXPECT_EQ(flash(), FWU_FAILURE);
    // Events are given back before the remaining checks and the teardown, which may need some
    // themselves.
    machine.exhaustEvents(false);
    EXPECT_EQ(lastErrorOf(*updater), "create block event failed!");
    EXPECT_EQ(library.record().flashes, 0u);
    // The scanner has to be marked as busy before the connection is closed, so a failure there
    // costs the caller nothing.
    EXPECT_TRUE(connection->isConnected());
}

TEST_F(FirmwareUpdater, ARunningFlashBlocksASecondUntilItIsCancelled)
{
    // Stops the library after its second progress report, which is why 0 and 25 are the
    // percentages found at the end.
    library.setScript({.holdAfter = 2});
    ASSERT_NO_FATAL_FAILURE(prepare(Link::Rs232));
    FirmwareUpdaterStatus status = FWU_OK;
    CThread flashing{[&] { status = flash(); }};
    EXPECT_TRUE(library.waitUntilHeld());

    // The same scanner, on another of its ports.
    CConnection otherConnection;
    otherConnection.initialize();
    // The same profile makes this the same scanner to the updater, although the port differs. The
    // block must therefore go by the device and not by the port.
    plug({Link::UsbSerial}, scanner->profile());
    EXPECT_EQ(otherConnection.connect(device.get(), handle, true, false, 0), CONNECTION_OK);
    CFirmwareUpdater second;
    EXPECT_EQ(second.intialize(&otherConnection, settings), FWU_OK);
    EXPECT_EQ(second.flashFirmware(&percents, firmware), FWU_DEVICE_BLOCKED);
    // The blocked flash gives up before it closes its connection, so the same updater can flash
    // below without another preparation.
    EXPECT_TRUE(scanner->port().isOpen());

    EXPECT_EQ(updater->cancelFlash(), FWU_OK);
    // Joined before status and percents are read, as the flashing thread writes both.
    flashing.join(LogSource{"test"});
    EXPECT_EQ(status, FWU_FAILURE);
    EXPECT_THAT(percents, ElementsAre(0, 25));

    library.release();
    // Succeeds once the first flash has ended, so even a cancelled flash lifts its block.
    EXPECT_EQ(second.flashFirmware(&percents, firmware), FWU_OK);
}

TEST_F(FirmwareUpdater, ACancelGivenBeforeTheFlashStillEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(prepare(Link::UsbSerial));
    // The library looks for the cancel when the flash begins, long after the thread that gave it went on.
    const platform::Event cancelled{platform::Event::Reset::Manual};
    const platform::Event flashed{platform::Event::Reset::Manual};
    // The thread stays alive until the flash is over and wipes the stack its cancel used. A
    // request kept there instead of in the updater would be lost by the time the library looks for
    // it.
    CThread cancelling{[&] {
        EXPECT_EQ(updater->cancelFlash(), FWU_OK);
        overwriteStack();
        cancelled.set();
        flashed.wait(patienceMs);
    }};
    EXPECT_TRUE(cancelled.wait(patienceMs));
    EXPECT_EQ(flash(), FWU_FAILURE);
    EXPECT_THAT(lastErrorOf(*updater), testing::EndsWith("Return [CUR_CANCELED]"));
    // The library saw the cancel before it reported any progress, not even 0.
    EXPECT_THAT(percents, testing::IsEmpty());
    // Must come before the join, or the join would last until the thread's wait runs out.
    flashed.set();
    cancelling.join(LogSource{"test"});
}

TEST_F(FirmwareUpdater, ACancelNeverMeetsALibraryThatIsBeingUnloaded)
{
    ASSERT_NO_FATAL_FAILURE(prepare(Link::Hid));
    std::atomic<bool> done = false;
    std::atomic<unsigned> accepted = 0;
    CThread cancelling{[&] {
        while (!done) {
            const FirmwareUpdaterStatus status = updater->cancelFlash();
            // A cancel may find the updater ready or not initialized, depending on the moment.
            // FWU_FAILURE would mean that the library was reached and refused it.
            EXPECT_NE(status, FWU_FAILURE);
            accepted += status == FWU_OK;
        }
    }};
    for (int round = 0; round < 20; ++round) {
        const unsigned before = accepted;
        // Waits for a fresh accepted cancel in each round, so that every new preparation starts
        // while cancels are really getting through.
        EXPECT_TRUE(eventually([&] { return accepted > before; }));
        EXPECT_EQ(intialize(), FWU_OK);
    }
    done = true;
    cancelling.join(LogSource{"test"});
}

TEST_F(FirmwareUpdater, AShutDownWaitsForACancelThatIsInsideTheLibrary)
{
    ASSERT_NO_FATAL_FAILURE(prepare(Link::Hid));
    // Holds the cancelling thread inside the library's cancel call, so the shut-down is sure to
    // begin while it is there.
    library.setScript({.holdIn = FlashOption::Cancel});
    FirmwareUpdaterStatus cancelled = FWU_FAILURE;
    CThread cancelling{[&] { cancelled = updater->cancelFlash(); }};
    ASSERT_TRUE(library.waitUntilHeld());

    const LockWaits waits;
    std::atomic<bool> shutDown = false;
    CThread shuttingDown{[&] {
        updater->shutDown();
        shutDown = true;
    }};
    // Ends as soon as the shut-down has either finished, which the next check reports, or is seen
    // waiting for a lock. No fixed delay has to be guessed.
    EXPECT_TRUE(eventually([&] { return shutDown || waits.include(shuttingDown.id()); }));
    EXPECT_FALSE(shutDown) << "The shut-down went on while the library was in the cancel";

    // Lets the cancel return, after which the shut-down can go on. Joining before this would hang.
    library.release();
    cancelling.join(LogSource{"test"});
    shuttingDown.join(LogSource{"test"});
    EXPECT_EQ(cancelled, FWU_OK);
    // Once shut down, the updater answers without going to the library.
    EXPECT_EQ(updater->cancelFlash(), FWU_NOT_INITIALIZED);
}

TEST(FlashProcess, ARefusalNamesTheLineSettingsAsTheyAre)
{
    // Baud rate, data bits, parity letter and stop bits follow each other without separators:
    // 9600, 7, odd and two give 96007O2. One and a half stop bits are written as 1.5.
    const struct {
        DCB line;
        const char* text;
    } cases[] = {
        {{.BaudRate = 9600, .ByteSize = 7, .Parity = ODDPARITY, .StopBits = TWOSTOPBITS}, "96007O2"},
        {{.BaudRate = 19200, .ByteSize = 8, .Parity = EVENPARITY, .StopBits = ONE5STOPBITS}, "192008E1.5"},
        {{.BaudRate = 38400, .ByteSize = 8, .Parity = SPACEPARITY, .StopBits = ONESTOPBIT}, "384008S1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFlashProcess::getWin32Rs232SettingString({.dcb = c.line}), c.text);
}
