/*
 * Runs data collection on simulated scanners: set-up, delivery of scans and replies to a callback,
 * recovery after a resume, and shut-down. The set-up reads the scanner's DECHDR setting and,
 * depending on interface and state, switches it and the filter driver's wrapper mode on; the
 * shut-down has to put back what was changed. Most tests therefore compare the scanner's settings
 * and the commands it heard before and after. The usual order is plug, connect, initialize,
 * setCallback, then shutDown before disconnect.
 */
#include "sdk/connection/DataCollection.h"

#include "sdk/connection/Discovery.h"
#include "sdk/data/BarcodeData.h"
#include "tests/sdk/connection/ConnectionFixture.h"

using sim::Link;
using testing::ElementsAre;

class DataCollection : public ConnectionFixture {
protected:
    using Record = std::pair<DataType, std::string>;

    DataCollectionStatus initialize(ProcessorState state = DP_STATE_IDENTIFY,
                                    std::uint32_t timeoutMs = patienceMs)
    {
        return collection.initialize(connection.get(), state, timeoutMs);
    }

    // Its assertions leave just this function when they fail, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void start(ProcessorState state = DP_STATE_IDENTIFY)
    {
        ASSERT_EQ(connect(), CONNECTION_OK) << lastErrorOf(*connection);
        ASSERT_EQ(initialize(state), DC_OK) << lastErrorOf(collection);
        ASSERT_EQ(collection.setCallback(this, keep), DC_OK);
    }

    // Receives the data as its owner, copies type and text into records, and frees it on return.
    // Barcodes are kept by their decoded text, other data by its raw bytes.
    static void keep(void* context, std::unique_ptr<CData> data)
    {
        const auto* barcode = dynamic_cast<const CBarcodeData*>(data.get());
        const Record record{data->getType(), barcode ? barcode->data : asText(data->getData())};
        static_cast<DataCollection*>(context)->records.with([&](auto& all) { all.push_back(record); });
    }

    bool received(const Record& record)
    {
        // Delivery is asynchronous, so this waits for the record. It may stand anywhere among the
        // others, and further records do no harm.
        return eventually([&] { return testing::Value(records.get(), testing::Contains(record)); });
    }

    // Fits scanners that began with DECHDR at 0 and no mode switched on. It belongs after the
    // shut-down and the disconnect, since an open port would fail the last check.
    void expectScannerAsFound()
    {
        EXPECT_EQ(scanner->setting("DECHDR"), "0");
        EXPECT_FALSE(scanner->inHidPosMode());
        EXPECT_FALSE(scanner->port().inWrapperMode());
        EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
    }

    // Declared before collection and so destroyed after it: a callback that still comes while the
    // collection ends finds the records alive.
    platform::Guarded<std::vector<Record>> records;
    CDataCollection collection;
};

class DataCollectionOn : public DataCollection, public testing::WithParamInterface<sim::Interface> {};
INSTANTIATE_TEST_SUITE_P(Links, DataCollectionOn,
                         testing::Values(sim::Interface{Link::Rs232}, sim::Interface{Link::OtherSerial},
                                         sim::Interface{.link = Link::UsbSerial, .filterDriver = true},
                                         sim::Interface{Link::Hid}, sim::Interface{Link::HidPos}));

TEST_P(DataCollectionOn, AFoundScannerDeliversScansAndRepliesAndIsLeftAsItWas)
{
    // Over USB serial, the scanner holds each reply and scan until it has had an ACK for the one before.
    const bool awaitsAck = GetParam().link == Link::UsbSerial;
    plug(GetParam(), {.ack = awaitsAck, .awaitsAck = awaitsAck});
    CDiscovery discovery;
    discovery.initialize();
    CDiscoveryTemplate search;
    // Type and usage of the plugged interface narrow the search, so exactly one record is expected
    // even where a scanner offers further ports.
    search.interfaceTypes = {device->interfaceType};
    search.usages = {device->interfaceUsage};
    DeviceList found;
    ASSERT_EQ(discovery.enumerate(search, found, 0), DISCOVERY_OK);
    ASSERT_EQ(found.size(), 1u);
    // From here the test uses the record that discovery made, not the fixture's, which shows that
    // a found device can be connected as it is.
    device = std::move(found.front());

    ASSERT_NO_FATAL_FAILURE(start());
    // The wrapper mode is on during the collection exactly where the filter driver is in the path.
    EXPECT_EQ(scanner->port().inWrapperMode(), GetParam().filterDriver);
    ASSERT_TRUE(scanner->scan("2012345678903"));
    EXPECT_TRUE(received({EDT_BARCODE, "2012345678903"}));
    EXPECT_EQ(collection.sendMenuCmdAsync("\x16M\rOPSADM?."), DC_OK);
    EXPECT_TRUE(received({EDT_MENU_RESPONSE, "OPSADM0\x06."}));

    EXPECT_EQ(collection.shutDown(), DC_OK);
    EXPECT_EQ(connection->disconnect(), CONNECTION_OK);
    expectScannerAsFound();
}

TEST_F(DataCollection, WhicheverCallOfTheSetUpFailsTheScannerIsLeftAsItWas)
{
    // Left out are the calls that threads repeat, of which there is no last.
    const struct {
        sim::Interface way;
        std::vector<const char*> calls;
    } cases[] = {
        {{.link = Link::Rs232, .filterDriver = true},
         {"CreateFileW", "SetCommTimeouts", "SetCommState", "SetupComm", "DeviceIoControl", "WriteFile"}},
        {{Link::HidPos}, {"CreateFileW", "HidD_GetPreparsedData", "HidD_SetFeature", "WriteFile"}},
    };
    // Runs one set-up with one fault, undoes it and reports whether the fault was met. False means
    // that the set-up made fewer such calls than nth, which ends the loop below.
    const auto setUpMeets = [&](const sim::Fault& fault) {
        SCOPED_TRACE(concat(fault.call, ' ', fault.nth));
        const std::size_t before = machine.failedCalls();
        machine.fail(fault);
        if (connect() == CONNECTION_OK)
            initialize();
        // Has to come before the shut-down: a fault that was not met yet could otherwise strike
        // the undoing instead of the set-up.
        machine.clearFaults();
        collection.shutDown();
        connection->disconnect();
        expectScannerAsFound();
        return machine.failedCalls() > before;
    };
    for (const auto& c : cases) {
        plug(c.way);
        for (const char* call : c.calls) {
            unsigned nth = 1;
            // If a set-up makes three such calls, rounds one to three fail and the fourth meets no
            // fault, so nth ends at 4. An nth still at 1 means that the call was not met at all.
            while (setUpMeets({call, nth}))
                ++nth;
            EXPECT_GT(nth, 1u) << call << " is never called";
        }
    }
}

TEST_F(DataCollection, ASetUpThatTheScannerSpoilsIsUndoneAndCanBeRepeated)
{
    plug({.link = Link::Rs232, .filterDriver = true});
    ASSERT_EQ(connect(), CONNECTION_OK);

    scanner->answer("DECHDR?", sim::Answer::Nak);
    EXPECT_EQ(initialize(), DC_UNAVAILABLE);
    EXPECT_EQ(lastErrorOf(collection), "can't query the dechdr setting! the response is not ACK!");
    // The query failed before the setting was changed, so the wrapper mode is what had to be
    // undone here.
    EXPECT_FALSE(scanner->port().inWrapperMode());

    // It obeys, but its reply is spoilt on the way.
    scanner->answer("DECHDR?", sim::Answer::Normal);
    scanner->answer("DECHDR1", sim::Answer::Nak);
    scanner->whenHeard("DECHDR1", [&] { scanner->setSetting("DECHDR", "1"); });
    EXPECT_EQ(initialize(), DC_UNAVAILABLE);
    EXPECT_EQ(lastErrorOf(collection), "can't set the dechdr setting! menu response is not ACK!");
    // The scanner did switch to 1 although its reply was a refusal. The undoing must go by what
    // was sent, not by whether it was confirmed.
    EXPECT_EQ(scanner->setting("DECHDR"), "0");
    EXPECT_FALSE(scanner->port().inWrapperMode());

    scanner->answer("DECHDR1", sim::Answer::Normal);
    // Works on the same connection and the same collection without a shut-down between, so the
    // failed attempts have left no state that blocks it.
    EXPECT_EQ(initialize(), DC_OK);
}

TEST_F(DataCollection, ModesThatWereOnStayOn)
{
    plug({.link = Link::Rs232, .filterDriver = true}, {.settings{{"DECHDR", "1"}}});
    scanner->port().setWrapperMode(1);
    ASSERT_NO_FATAL_FAILURE(start());
    // The query found 1, so there was nothing to switch on and there is nothing to put back.
    EXPECT_EQ(scanner->timesHeard("DECHDR1"), 0u);

    collection.shutDown();
    EXPECT_EQ(scanner->setting("DECHDR"), "1");
    EXPECT_TRUE(scanner->port().inWrapperMode());

    // A value that neither command would give back is not replaced by either.
    connection->disconnect();
    plug({Link::Rs232}, {.settings{{"DECHDR", "2"}}});
    ASSERT_NO_FATAL_FAILURE(start());
    collection.shutDown();
    // The 2 has become 1 and stays so after the shut-down, because DECHDR0 would not bring the 2
    // back.
    EXPECT_EQ(scanner->setting("DECHDR"), "1");
    EXPECT_EQ(scanner->timesHeard("DECHDR0"), 0u);
}

TEST_F(DataCollection, TheDecodeHeaderIsOnlyReadOnAManagementInterfaceOutsideTheFilterDriverAndInTheRawState)
{
    plug({Link::HidManagement});
    ASSERT_NO_FATAL_FAILURE(start());
    // An explicit restore sends nothing either, as the list below shows: the query is the sole
    // command.
    collection.restoreSetting();
    collection.shutDown();
    connection->disconnect();
    EXPECT_THAT(scanner->commands(), ElementsAre("DECHDR?!"));

    // Through the filter driver it is set, and put back, as on any other interface.
    plug({.link = Link::HidManagement, .filterDriver = true});
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(scanner->setting("DECHDR"), "1");
    collection.shutDown();
    connection->disconnect();
    EXPECT_EQ(scanner->setting("DECHDR"), "0");

    plug({Link::Hid});
    ASSERT_NO_FATAL_FAILURE(start(DP_STATE_RAW));
    scanner->scan("plain");
    // In the raw state the scan arrives with its trailing carriage return and without being
    // recognized as a barcode.
    EXPECT_TRUE(received({EDT_RAW, "plain\r"}));
    EXPECT_EQ(collection.shutDown(), DC_OK);
    EXPECT_THAT(scanner->commands(), ElementsAre("DECHDR?!"));
}

TEST_F(DataCollection, WithoutAHandleItOpensThePortAndSetsUpTheLineItself)
{
    // Past COM9 a bare name opens nothing, in whichever case it is written.
    plug({.link = Link::Rs232, .comNumber = 11}, {.baudRate = 19200, .xon = true});
    device->portName = "com11";
    ASSERT_EQ(collection.initialize(device.get(), nullptr, DP_STATE_IDENTIFY, patienceMs), DC_OK)
        << lastErrorOf(collection);

    const DCB line = scanner->port().lineSettings();
    EXPECT_EQ(std::tuple(line.BaudRate, line.XonLim, line.XoffLim), std::tuple(19200u, 100, 100));
    EXPECT_EQ(DWORD{line.fRtsControl}, DWORD{RTS_CONTROL_ENABLE});
    EXPECT_EQ(scanner->port().inputQueueSize(), 65536u);
    // The first byte sent is 11 hex, the XON character. It lets a scanner go on that an earlier
    // XOFF had stopped.
    EXPECT_THAT(scanner->heard(), testing::StartsWith("\x11"));

    // No connection takes part here, so the shut-down itself has to close the port that the
    // collection opened.
    collection.shutDown();
    expectScannerAsFound();

    scanner->port().holdOpen();
    EXPECT_EQ(collection.initialize(device.get(), nullptr, DP_STATE_IDENTIFY, patienceMs), DC_SETUP_FAILED);
    EXPECT_EQ(lastErrorOf(collection), "serial port open failed!");

    // A USB serial port keeps the line that its driver gave it.
    plug({Link::UsbSerial});
    // Both counts can only grow, so an unchanged sum proves that neither call was made.
    const std::size_t before = machine.deviceCalls("SetCommState") + machine.deviceCalls("SetupComm");
    ASSERT_EQ(collection.initialize(device.get(), nullptr, DP_STATE_IDENTIFY, patienceMs), DC_OK)
        << lastErrorOf(collection);
    EXPECT_EQ(machine.deviceCalls("SetCommState") + machine.deviceCalls("SetupComm"), before);
    collection.shutDown();

    // A HID interface is opened by its whole path.
    plug({Link::Hid});
    ASSERT_EQ(collection.initialize(device.get(), nullptr, DP_STATE_IDENTIFY, patienceMs), DC_OK)
        << lastErrorOf(collection);
    collection.shutDown();
    expectScannerAsFound();
}

TEST_F(DataCollection, RefusesCallsOutOfTurnAndUnusableArguments)
{
    // Nothing is connected yet, and a connection without a device is treated as an unusable
    // argument.
    EXPECT_EQ(initialize(), DC_BAD_ARGUMENT);
    EXPECT_EQ(collection.setCallback(this, keep), DC_NOT_INITIALIZED);
    EXPECT_EQ(collection.setPattern({"x"}), DC_NOT_INITIALIZED);
    EXPECT_EQ(collection.shutDown(), DC_OK);

    plug({Link::Hid});
    // The copies are plain CDevice objects without the HID part. They leave the fixture's record
    // as it is, since start needs it further down.
    CDevice keyboard = *device;
    keyboard.interfaceType = EIT_USB_HID_KBD;
    EXPECT_EQ(collection.initialize(&keyboard, nullptr, DP_STATE_IDENTIFY, 0), DC_BAD_ARGUMENT);
    CDevice unconnectible = *device;
    unconnectible.connectible = false;
    EXPECT_EQ(collection.initialize(&unconnectible, nullptr, DP_STATE_IDENTIFY, 0), DC_BAD_ARGUMENT);
    EXPECT_EQ(lastErrorOf(collection), "the device is not connectible!");

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(initialize(), DC_UNAVAILABLE);
    EXPECT_EQ(collection.setPattern({}), DC_BAD_ARGUMENT);
    // A single empty pattern spoils the whole list, even beside a usable one.
    EXPECT_EQ(collection.setPattern({"x", ""}), DC_BAD_ARGUMENT);
    EXPECT_EQ(collection.setCallback(this, nullptr), DC_BAD_ARGUMENT);
    EXPECT_EQ(lastErrorOf(collection), "callback pointer is null!");

    collection.shutDown();
    EXPECT_EQ(collection.sendMenuCmdAsync("x"), DC_NOT_INITIALIZED);
}

TEST_F(DataCollection, AnAddedPatternEndsAReply)
{
    plug({Link::UsbSerial});
    ASSERT_NO_FATAL_FAILURE(start());
    // Starting from the defaults keeps them in the list that is set, with the new ending beside
    // them.
    std::vector<std::string> patterns = CDataCollection::getDefaultPattern();
    patterns.emplace_back("<end>");
    ASSERT_EQ(collection.setPattern(patterns), DC_OK);

    scanner->send("reply<end>");
    EXPECT_TRUE(received({EDT_MENU_RESPONSE, "reply<end>"}));
}

TEST_F(DataCollection, TheDecodeHeaderIsOnAgainAfterAResumeOnceTheScannerHasStartedEvenIfTheFirstTryFails)
{
    plug({Link::Rs232});
    ASSERT_NO_FATAL_FAILURE(start());
    // A second set-up on the same collection, so that the resume is tried after a shut-down has
    // already ended one.
    collection.shutDown();
    ASSERT_EQ(initialize(), DC_OK);

    // A retry within its start-up would go unheeded, and the next one come ten seconds later.
    scanner->wakeSlowly(std::chrono::milliseconds{400});
    machine.suspend();
    // The suspend has cost the scanner its setting. Without this check the wait below could be met
    // by the old value.
    ASSERT_EQ(scanner->setting("DECHDR"), "0");
    scanner->clearRecord();
    machine.fail({"WriteFile"});
    machine.resume();
    EXPECT_TRUE(eventually([&] { return scanner->setting("DECHDR") == "1"; }));
    EXPECT_EQ(machine.failedCalls(), 1u);
    // The failed write never reached the scanner, so the one command heard is the retry, sent late
    // enough to be obeyed.
    EXPECT_EQ(scanner->timesHeard("DECHDR1"), 1u);
}

TEST_F(DataCollection, AShutDownEndsTheTriesOfAResume)
{
    plug({Link::Rs232});
    ASSERT_NO_FATAL_FAILURE(start());
    scanner->clearRecord();

    // The first try waits out its ten seconds, and the shut-down begins within them.
    scanner->answer("DECHDR1", sim::Answer::Nothing);
    machine.resume();
    ASSERT_TRUE(scanner->waitUntilHeard("DECHDR1"));
    EXPECT_EQ(collection.shutDown(), DC_OK);
    // One try and then the restoring command: the shut-down ended the waiting try, and no further
    // DECHDR1 came between or after.
    EXPECT_THAT(scanner->commands(), ElementsAre("DECHDR1!", "DECHDR0!"));
}

TEST_F(DataCollection, AShutDownAfterAnUnplugStillReleasesEverything)
{
    for (const Link link : {Link::UsbSerial, Link::Hid}) {
        plug({.link = link, .filterDriver = true});
        ASSERT_NO_FATAL_FAILURE(start());
        scanner->unplug();
        // The scanner can no longer be put back, which the error text reports, but the status
        // stays OK, and the disconnect that follows can release the rest.
        EXPECT_EQ(collection.shutDown(), DC_OK);
        EXPECT_EQ(lastErrorOf(collection), "Filter Driver restore unwrapper mode to false failed!");
        EXPECT_EQ(connection->disconnect(), CONNECTION_OK);
        EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
    }
}
