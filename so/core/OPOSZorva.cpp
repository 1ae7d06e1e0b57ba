#include "so/core/OPOSZorva.h"

#include "platform/Immortal.h"
#include "sdk/common/CritSecGuard.h"
#include "sdk/common/Lists.h"
#include "sdk/connection/Connection.h"
#include "sdk/connection/DataCollection.h"
#include "sdk/connection/Discovery.h"
#include "sdk/data/ImageData.h"
#include "sdk/data/MenuData.h"
#include "sdk/port/SerialPort.h"
#include "so/core/Commands.h"
#include "so/core/ScannerDataQ.h"

#include <algorithm>
#include <optional>

namespace {

constexpr std::uint32_t shortestPollPeriodMs = 250;
constexpr std::uint32_t longestPollPeriodMs = 10000;
constexpr std::uint32_t setUpCommandTimeoutMs = 3000;

constinit platform::StaticLock instanceLock;
constinit platform::Immortal<std::unique_ptr<COPOSZorva>> instance;

// The first data port that answers.
CDiscoveryTemplate MakeDiscoveryTemplate(std::vector<InterfaceType> types)
{
    CDiscoveryTemplate request;
    request.interfaceTypes = std::move(types);
    request.usages = {EIU_LOB};
    request.maxCount = 1;
    return request;
}

CDiscoveryTemplate MakeSerialDiscoveryTemplate(std::vector<InterfaceType> types)
{
    CDiscoveryTemplate request = MakeDiscoveryTemplate(std::move(types));
    request.dpsCodes = {DPS_8N1, DPS_7N1, DPS_8O1, DPS_8E1, DPS_7O1, DPS_7E1};
    request.baudRates = {115200, 38400, 9600, 57600, 19200};
    return request;
}

std::optional<CDiscoveryTemplate> RequestFor(std::string_view interfaceName, const std::string& port,
                                             bool autoDetect)
{
    if (autoDetect)
        return MakeSerialDiscoveryTemplate({EIT_USB_SERIAL, EIT_USB_HID_BARCODE_SCANNER, EIT_RS232});
    if (interfaceName == CConDescriptor::usbHid)
        return MakeDiscoveryTemplate({EIT_USB_HID_BARCODE_SCANNER});
    if (interfaceName != CConDescriptor::rs232 && interfaceName != CConDescriptor::usbSerial)
        return std::nullopt;

    CDiscoveryTemplate request = MakeSerialDiscoveryTemplate({EIT_USB_SERIAL, EIT_RS232, EIT_SERIAL_OTHER});
    request.namedPorts = {port};
    return request;
}

// The parser refuses a new list while it is busy with received bytes, which is never for long.
bool SetReplyPatterns(CDataCollection& collection)
{
    constexpr int attempts = 100;
    constexpr std::uint32_t pauseMs = 10;

    std::vector<std::string> patterns = CDataCollection::getDefaultPattern();
    patterns.insert(patterns.end(), sequenceReplies.begin(), sequenceReplies.end());
    DataCollectionStatus status = collection.setPattern(patterns);
    for (int attempt = 1; status == DC_UNAVAILABLE && attempt < attempts; ++attempt) {
        Sleep(pauseMs);
        status = collection.setPattern(patterns);
    }
    return status == DC_OK;
}

std::string_view TextOf(const CData& record)
{
    return asText(record.getData());
}

std::string UpToZero(std::string_view text)
{
    return std::string{text.substr(0, text.find('\0'))};
}

// How one call of an SDK object is logged.
struct CallTexts {
    const char* succeeded;
    const char* failed;
    const char* threw;
    const char* noLastError; // In place of the object's last error, when there is no object.
};

// Runs the call, which tells whether it succeeded. A failure or an exception is logged with the object's last
// error.
template <typename SdkObject, typename Call>
bool RunLogged(const DebugSource& log, const std::unique_ptr<SdkObject>& object, Call call,
               const CallTexts& texts)
{
    const char* failure = texts.failed;
    try {
        if (call()) {
            log(texts.succeeded);
            return true;
        }
    } catch (...) {
        failure = texts.threw;
    }
    log(failure, LastErrorOf(object, texts.noLastError));
    return false;
}

} // namespace

COPOSZorva& COPOSZorva::GetInstance()
{
    const platform::LockGuard guard{instanceLock};
    if (!*instance)
        *instance = std::make_unique<COPOSZorva>();
    return **instance;
}

void COPOSZorva::ReleaseInstance()
{
    // Destroyed after the guard: the destructor takes locks that come before this one.
    std::unique_ptr<COPOSZorva> released;
    const platform::LockGuard guard{instanceLock};
    released.swap(*instance);
}

COPOSZorva::COPOSZorva() = default;

COPOSZorva::~COPOSZorva()
{
    platform::attempt([this] {
        DisConnect();
        Close();
    });
    m_pLogger = &VTLDbgBase::Null();
    m_Debug.writer.reset();
    OutputDebugStringA("Zorva.ctor(): dbgr deleted\r\n");
}

template <typename Choose>
void COPOSZorva::InitDebuggerOnce(Choose choose)
{
    const CCritSecGuard guard{m_csDebug};
    if (!m_Debug.writer) {
        m_Debug = choose();
        m_pLogger = m_Debug.writer.get();
    }
}

void COPOSZorva::InitDebugger(const std::string& keyPath)
{
    InitDebuggerOnce([&] { return ChooseDebugging(keyPath); });
}

void COPOSZorva::InitDebugger(std::string_view debugType, std::string_view logFile, DebugSettings settings)
{
    InitDebuggerOnce([&] { return ChooseDebugging(debugType, logFile, std::move(settings)); });
}

DebugSettings COPOSZorva::GetDebugSettings() const
{
    const CCritSecGuard guard{m_csDebug};
    return m_Debug.settings;
}

void COPOSZorva::SetPollFrequency(std::uint32_t periodMs)
{
    if (periodMs >= shortestPollPeriodMs)
        m_nPollPeriodMs = std::min(periodMs, longestPollPeriodMs);
}

void COPOSZorva::ReadPollFrequency()
{
    std::string text;
    ReadServiceInfoValue("DEVICE_POLL_FREQUENCY", text);
    SetPollFrequency(leadingInt(text));
}

BridgeResult COPOSZorva::Open(VTLDbgBase*& writer)
{
    writer = &Logger();
    writer->Log("\t\tZORVA START\t\t");
    return platform::resultOr(BRIDGE_UNAVAILABLE, [&] {
        const DebugSource log{*writer, "Zorva.Open(), "};
        setLogLevel(leadingInt(GetDebugSettings().SDKDebugLevel));
        log("SDK Version", getVersion());
        log("SDK Log level", getLogLevel());
        return BRIDGE_OK;
    });
}

void COPOSZorva::Close()
{
    const DebugSource log{Logger(), "Zorva.Close(): "};
    log("entered");
    if (m_bInUse) {
        log("Zorva still in use");
        return;
    }

    m_pDevice.reset();
    if (m_pDiscovery)
        m_pDiscovery->shutDown();
    m_pDiscovery.reset();
    log("Zorva closed");
}

BridgeResult COPOSZorva::Enumerate(const CConDescriptor& descriptor, bool autoDetect, std::uint32_t timeoutMs)
{
    const DebugSource log{Logger(), "Zorva.Enumerate(); "};
    log("entered");
    try {
        return Discover(descriptor, autoDetect, timeoutMs, log);
    } catch (...) {
        log("exception in Discovery", LastErrorOf(m_pDiscovery, "Error in enumerate"));
        return BRIDGE_NOT_FOUND;
    }
}

BridgeResult COPOSZorva::Discover(const CConDescriptor& descriptor, bool autoDetect, std::uint32_t timeoutMs,
                                  const DebugSource& log)
{
    const std::string port = concat("COM", descriptor.m_nPort + 1);
    log("Interface", descriptor.m_strInterface);
    log("Port", port);
    if (m_bConnected) {
        log("Device already Connected");
        log("Connected Port", m_pDevice->portName);
        return port == m_pDevice->portName ? BRIDGE_OK : BRIDGE_WRONG_PORT;
    }

    if (!m_pDiscovery) {
        auto discovery = std::make_unique<CDiscovery>();
        if (discovery->initialize() != DISCOVERY_OK)
            return BRIDGE_NOT_FOUND;
        m_pDiscovery = std::move(discovery);
    }

    log(autoDetect ? "AutoDetect is True" : "AutoDetect is False");
    const auto request = RequestFor(descriptor.m_strInterface, port, autoDetect);
    if (!request) {
        log("Interface not matching");
        return BRIDGE_WRONG_PORT;
    }

    m_pDevice.reset();
    DeviceList devices;
    if (m_pDiscovery->enumerate(*request, devices, timeoutMs) != DISCOVERY_OK) {
        log("Discovery not success", LastErrorOf(m_pDiscovery, "Error in enumerate"));
        return BRIDGE_NOT_FOUND;
    }
    log("Discovery success");
    if (devices.empty()) {
        log("No device found");
        return BRIDGE_NOT_FOUND;
    }
    log("number of devices found", std::ssize(devices));
    m_pDevice = std::move(devices.front());
    log("Port", m_pDevice->portName);
    return BRIDGE_OK;
}

BridgeResult COPOSZorva::CancelEnumerate()
{
    const DebugSource log{Logger(), "Zorva.CancelEnumerate(); "};
    log("entered");
    if (!m_pDiscovery) {
        log("Discovery pointer is null");
        return BRIDGE_NOT_FOUND;
    }

    const bool cancelled =
        RunLogged(log, m_pDiscovery, [this] { return m_pDiscovery->cancelEnumerate() == DISCOVERY_OK; },
                  {"CancelEnumerate successful", "CancelEnumerate failed", "Exception in CancelEnumerate",
                   "Error in CancelEnumerate"});
    return cancelled ? BRIDGE_OK : BRIDGE_NOT_FOUND;
}

BridgeResult COPOSZorva::Connect(std::uint32_t timeoutMs)
{
    const DebugSource log{Logger(), "Zorva.Connect(); "};
    log("entered");
    if (m_bConnected) {
        log("Device already connected", m_pDevice->portName);
        return BRIDGE_OK;
    }

    try {
        return OpenConnection(timeoutMs, log);
    } catch (...) {
        log("Exception in Connection", LastErrorOf(m_pConnection, "Error in connection"));
        DisConnect();
        return BRIDGE_WRONG_PORT;
    }
}

BridgeResult COPOSZorva::OpenConnection(std::uint32_t timeoutMs, const DebugSource& log)
{
    if (!m_pConnection) {
        auto connection = std::make_unique<CConnection>();
        if (connection->initialize() != CONNECTION_OK)
            return BRIDGE_UNAVAILABLE;
        m_pConnection = std::move(connection);
    }

    constexpr bool exclusive = true;
    constexpr bool breakFlag = false;
    m_hPort = nullptr;
    if (m_pConnection->connect(m_pDevice.get(), m_hPort, exclusive, breakFlag, timeoutMs) != CONNECTION_OK) {
        log("Connection failed", LastErrorOf(m_pConnection, "Error in connection"));
        return BRIDGE_WRONG_PORT;
    }
    m_bConnected = true;
    OutdateReports();
    log("Connection successful");

    if (setDisconnectCallBack() != BRIDGE_OK) {
        log("setdisconenct failed", LastErrorOf(m_pConnection, "Error in set disconenct callback"));
    } else if (InitializeDataCollection() != BRIDGE_OK) {
        log("datacollection initialization failed",
            LastErrorOf(m_pDataCollection, "Error in datacollection initialization"));
    } else {
        return BRIDGE_OK;
    }
    DisConnect();
    return BRIDGE_UNAVAILABLE;
}

BridgeResult COPOSZorva::setDisconnectCallBack()
{
    const DebugSource log{Logger(), "Zorva.setDisconnectCallBack(); "};
    log("entered");
    const auto setCallback = [this] {
        return m_pConnection->setDisconnectCallback(m_nConnectionNumber, m_pfnDisconnect) == CONNECTION_OK;
    };
    const bool set =
        RunLogged(log, m_pConnection, setCallback,
                  {"setDisconnectCallBack successful", "setDisconnectCallBack failed",
                   "exception in setDisconnectCallBack ", "Error in setting disconnecting call back"});
    return set ? BRIDGE_OK : BRIDGE_REFUSED;
}

BridgeResult COPOSZorva::InitializeDataCollection()
{
    const DebugSource log{Logger(), "Zorva.InitializeDataCollection(); "};
    log("entered");
    if (!m_pDataCollection) {
        const CCritSecGuard guard{m_csSend};
        if (!platform::attempt([this] { m_pDataCollection = std::make_unique<CDataCollection>(); }))
            return BRIDGE_UNAVAILABLE;
    }

    const auto passed = [&log](bool succeeded, const char* successText, const char* failureText) {
        log(succeeded ? successText : failureText);
        return succeeded;
    };
    CDataCollection& collection = *m_pDataCollection;
    const bool ready =
        passed(collection.initialize(m_pConnection.get(), DP_STATE_IDENTIFY, setUpCommandTimeoutMs) == DC_OK,
               "Data Collection initialize successful", "Data Collection initialization failed") &&
        passed(SetReplyPatterns(collection), "Data Collection setpattern success",
               "Data Collection setpattern failed") &&
        passed(collection.setCallback(this, DataCallBack) == DC_OK, "Data Collection setCallback successful",
               "Data Collection setCallback Failed");
    return ready ? BRIDGE_OK : BRIDGE_UNAVAILABLE;
}

BridgeResult COPOSZorva::DisConnect()
{
    const DebugSource log{Logger(), "Zorva.DisConnect(); "};
    log("entered");
    if (!m_bInUse) {
        m_ResendList.set({});
        if (!platform::attempt([&] { CloseConnection(log); }))
            log("Exception in dis-connect", LastErrorOf(m_pConnection, "Error in disconnect"));

        // The collection works on the connection's port, so it goes first.
        TakeDataCollection().reset();
        m_pConnection.reset();
        m_bConnected = false;
        m_hPort = nullptr;
    }
    log("SDK disconnected");
    return BRIDGE_OK;
}

void COPOSZorva::CloseConnection(const DebugSource& log)
{
    ShutDownDataCollection();
    if (!m_pConnection)
        return;

    log("calling SDK disconnect");
    if (m_pConnection->disconnect() == CONNECTION_OK)
        log("SDK disconnect success");
    else
        log("failed to disconnect", LastErrorOf(m_pConnection, "Error in disconnect"));
    m_pConnection->shutDown();
}

std::uint32_t COPOSZorva::ShutDownDataCollection()
{
    const DebugSource log{Logger(), "Zorva.ShutDownDataCollection(); "};
    log("entered");
    const std::unique_ptr<CDataCollection> collection = TakeDataCollection();
    if (!collection)
        return DC_NOT_INITIALIZED;

    log("calling SDK datacollection shutdown");
    const DataCollectionStatus status = collection->shutDown();
    if (status == DC_OK)
        log("successful");
    else
        log("Exception in datacollection shutdown",
            LastErrorOf(collection, "Error in datacollection shutdown"));
    return status;
}

std::unique_ptr<CDataCollection> COPOSZorva::TakeDataCollection()
{
    const CCritSecGuard guard{m_csSend};
    return std::move(m_pDataCollection);
}

BridgeResult COPOSZorva::SendMenuCmdASynch(std::string_view command, bool raw)
{
    const DebugSource log{Logger(), "Zorva.SendMenuCmdASynch(); "};
    log("entered");
    const CCritSecGuard guard{m_csSend};
    if (!m_pDataCollection)
        return BRIDGE_UNAVAILABLE;

    log(command);
    const bool sent = RunLogged(
        log, m_pDataCollection,
        [&] { return m_pDataCollection->sendMenuCmdAsync(concat(raw ? "" : menuPrefix, command)) == DC_OK; },
        {"SendMenuCommandAsynch successful", "SendMenuCommandAsynch failed",
         "Exception in SendMenuCommandAsynch", "Error in SendMenuCmdAsynch"});
    return sent ? BRIDGE_OK : BRIDGE_REFUSED;
}

void COPOSZorva::AddCommandToList(std::string_view command)
{
    const bool added = m_ResendList.with([command](std::vector<std::string>& list) {
        if (isAmong(command, list))
            return false;
        list.emplace_back(command);
        return true;
    });
    Logger().Log("AddCommandToList", added ? command : "List already contains this command");
}

void COPOSZorva::RemoveCommandFromList(std::string_view command)
{
    const char* const refusal = m_ResendList.with([command](std::vector<std::string>& list) -> const char* {
        if (list.empty())
            return "List is empty";
        return std::erase(list, command) == 0 ? "command does not exists" : nullptr;
    });
    if (refusal)
        Logger().Log("RemoveCommandFromList", refusal);
    else
        Logger().Log("Command removed", command);
}

void COPOSZorva::SendTempCommands()
{
    const DebugSource log{Logger(), "SendTempCommands"};
    const std::vector<std::string> commands = m_ResendList.get();
    if (commands.empty()) {
        log("List is empty");
        return;
    }

    log("Count", std::ssize(commands));
    for (const std::string& command : commands) {
        SendMenuCmdASynch(command, IsSequence(command));
        log(command);
    }
}

void COPOSZorva::DataCallBack(void* context, std::unique_ptr<CData> record)
{
    static_cast<COPOSZorva*>(context)->AsynchCallBack(std::move(record));
}

void COPOSZorva::AsynchCallBack(std::unique_ptr<CData> record) noexcept
{
    const DebugSource log{Logger(), "Zorva.AsynchCallBack(); "};
    log("entered");
    if (!record) {
        log("call back is called but no data received");
        return;
    }

    switch (record->getType()) {
    case EDT_BARCODE:
        if (!m_bInUse) {
            log("  barcode available, scannerSO not in use");
            return;
        }
        log("Received barcode event");
        m_pQueue.load()->receiveCallBack(std::move(record));
        return;
    case EDT_IMAGE:
        if (!platform::attempt([&] { ReceiveImage(*record, log); }))
            log("Exception in Image event processing");
        return;
    case EDT_MENU_RESPONSE:
        if (!platform::attempt([&] { ReceiveMenuResponse(*record, log); }))
            log("Exception in Menu command processing");
        return;
    case EDT_RAW:
        if (!platform::attempt([&] { ReceiveRawData(*record, log); }))
            log("Exception in callback");
        return;
    default:
        log("  reached default case");
    }
}

void COPOSZorva::ReceiveImage(const CData& record, const DebugSource& log)
{
    log("Received image event");
    if (dynamic_cast<const CImageData*>(&record))
        m_pQueue.load()->Exchange().StoreImage(std::string{TextOf(record)});
    else
        log("Image event called with no data");
}

void COPOSZorva::ReceiveMenuResponse(const CData& record, const DebugSource& log)
{
    log("Received menu command event");
    const std::string_view response = TextOf(record);
    if (response.empty()) {
        log("Received no data");
    } else if (dynamic_cast<const CMenuData*>(&record)) {
        CExchange& exchange = m_pQueue.load()->Exchange();
        const std::string request = exchange.GetMenuRequest();
        log("Request", request);
        log("Response", response);
        if (EchoesRequest(response, request) || (IsSequence(request) && isAmong(response, sequenceReplies))) {
            const std::string reply = UpToZero(response);
            exchange.StoreReplyTo(request, reply);
            log("Response", reply);
        }
    }
    log("Deleted menu command response buffer");
}

void COPOSZorva::ReceiveRawData(const CData& record, const DebugSource& log)
{
    if (!m_bInUse) {
        log("  raw command response available, scannerSO not in use");
        return;
    }

    log("Received raw command event");
    if (record.getLength() == 0) {
        log("Received no data");
    } else {
        const std::string reply = UpToZero(TextOf(record));
        m_pQueue.load()->Exchange().StoreRawReply(reply);
        log(reply);
    }
    log("Deleted menu command response buffer");
}
