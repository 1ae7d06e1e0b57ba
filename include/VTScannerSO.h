/* VTScannerSO.dll for flat hosts: everything needed to drive a scanner without an OPOS control object.
 *
 *     ScannerInit(VT_APP_FLAT, "", "", "", "", "", "", "", "");
 *     Set_DataEventFP(onScan);
 *     ScannerOpenService("Till", "True", "", "", "", "1", "0");
 *     ScannerClaimDevice(OPOS_FOREVER);
 *     ScannerSetPropertyNumber(PIDX_DeviceEnabled, 1);
 *     ScannerSetPropertyNumber(PIDX_DataEventEnabled, 1);
 *     ...
 *     ScannerCloseService();
 *     ScannerReleaseInstance();
 *
 * The functions use the C calling convention and the callbacks WINAPI. Texts are in the system's ANSI code
 * page; they are only read, and a null text counts as empty. Any thread may call any function. Unless said
 * otherwise a function returns an OPOS_ result code, which PIDX_ResultCode also keeps.
 * PIDX_ResultCodeExtended tells something only after OPOS_E_EXTENDED; some refusals leave it as it was.
 * docs/hosts.md has the rules in full.
 */
#ifndef VTSCANNERSO_H
#define VTSCANNERSO_H

#include <stdbool.h>
#include <windows.h>

#include <wtypes.h>

#ifdef __cplusplus
#define VT_LONG : long
extern "C" {
#else
#define VT_LONG
#endif

/* Application types. */
enum VT_LONG { VT_APP_AUTOMATION = 0, VT_APP_FLAT = 1 };

/* Result codes. */
enum VT_LONG {
    OPOS_SUCCESS = 0,
    OPOS_E_CLOSED = 101,     /* The service is not open. */
    OPOS_E_NOTCLAIMED = 103, /* The call needs a claimed device. */
    OPOS_E_NOSERVICE = 104,  /* The open failed; ScannerGetOpenResult says why. */
    OPOS_E_DISABLED = 105,   /* The call needs an enabled device. */
    OPOS_E_ILLEGAL = 106,    /* A bad argument, or a call that is not supported or not allowed now. */
    OPOS_E_NOHARDWARE = 107, /* The scanner is disconnected. */
    OPOS_E_NOEXIST = 109,    /* The firmware file does not exist. */
    OPOS_E_FAILURE = 111,    /* The scanner refused, the port failed, or an internal error. */
    OPOS_E_TIMEOUT = 112,    /* No reply in time, or a claim that did not connect. */
    OPOS_E_BUSY = 113,       /* An update runs, the dialog is up, or the statistics callback called. */
    OPOS_E_EXTENDED = 114    /* See PIDX_ResultCodeExtended. */
};

/* Extended result codes. */
enum VT_LONG {
    VT_EINPUT_NO_DATA = 2,        /* In an error event: a barcode record without data. */
    OPOS_ESTATS_ERROR = 280,      /* Reset or update statistics: an unknown item in a list of several. */
    OPOS_EFIRMWARE_BAD_FILE = 281 /* Update firmware: a refused file, or no flashing library. */
};

/* Open results, besides OPOS_SUCCESS and OPOS_E_NOSERVICE. */
enum VT_LONG { OPOS_OR_ALREADYOPEN = 301, OPOS_ORS_CONFIG = 403 };

/* Numeric properties. Those marked "set" may be written, and take any value, which reads back as given. Where
 * no value is named, any but 0 is on.
 */
enum VT_LONG {
    PIDX_Claimed = 1,
    PIDX_DataEventEnabled = 2, /* set; lets one data event through, and is 0 again when that fires */
    PIDX_DeviceEnabled = 3,    /* set; needs a claim, and waits for the scanner's answer */
    PIDX_FreezeEvents = 4,     /* set; holds back every event */
    PIDX_ResultCode = 6,
    PIDX_ResultCodeExtended = 7,
    PIDX_ServiceObjectVersion = 8,
    PIDX_State = 9,             /* OPOS_S_ */
    PIDX_AutoDisable = 10,      /* set; only 1 disables the device at each scan */
    PIDX_BinaryConversion = 11, /* set; OPOS_BC_, and the open sets OPOS_BC_NONE */
    PIDX_DataCount = 12,        /* scans that wait in the queue */
    PIDX_PowerNotify = 13,      /* set while open and the device is disabled; OPOS_PN_ */
    PIDX_PowerState = 14,       /* OPOS_PS_; unknown unless the device is enabled and PowerNotify is 1 */
    PIDX_CapPowerReporting = 501,
    PIDX_CapStatisticsReporting = 502,
    PIDX_CapUpdateStatistics = 503,
    PIDX_CapCompareFirmwareVersion = 504,
    PIDX_CapUpdateFirmware = 505,
    PIDXScan_DecodeData = 10001,  /* set; fills ScanDataLabel and ScanDataType */
    PIDXScan_ScanDataType = 10002 /* set until the next scan; SCAN_SDT_ */
};

/* Text properties, all read-only. */
enum VT_LONG {
    PIDX_CheckHealthText = 1000001,
    PIDX_DeviceDescription = 1000002,
    PIDX_DeviceName = 1000003,
    PIDX_ServiceObjectDescription = 1000004,
    PIDXScan_ScanData = 1010001,
    PIDXScan_ScanDataLabel = 1010002
};

enum VT_LONG { OPOS_S_CLOSED = 1, OPOS_S_IDLE = 2, OPOS_S_BUSY = 3, OPOS_S_ERROR = 4 };
enum VT_LONG { OPOS_BC_NONE = 0, OPOS_BC_NIBBLE = 1, OPOS_BC_DECIMAL = 2 };
enum VT_LONG { OPOS_PN_DISABLED = 0, OPOS_PN_ENABLED = 1 };
enum VT_LONG { OPOS_PR_STANDARD = 1 };
enum VT_LONG { OPOS_PS_UNKNOWN = 2000, OPOS_PS_ONLINE = 2001, OPOS_PS_OFF_OFFLINE = 2004 };
enum VT_LONG { OPOS_CH_INTERNAL = 1, OPOS_CH_EXTERNAL = 2, OPOS_CH_INTERACTIVE = 3 };
enum VT_LONG { OPOS_FOREVER = -1 };

/* Status updates. */
enum VT_LONG {
    OPOS_SUE_POWER_ONLINE = 2001, /* The scanner is back: release it and claim it again. */
    OPOS_SUE_POWER_OFF_OFFLINE = 2004,
    OPOS_SUE_UF_PROGRESS = 2100, /* plus the percent done */
    OPOS_SUE_UF_FAILED_DEV_OK = 2201,
    OPOS_SUE_UF_FAILED_DEV_UNKNOWN = 2204,
    OPOS_SUE_UF_COMPLETE_DEV_NOT_RESTORED = 2205 /* Flashed: a flat host releases and claims again. */
};

/* Where an error event arose, and the host's answer to it. */
enum VT_LONG { OPOS_EL_INPUT = 2, OPOS_EL_INPUT_DATA = 3 };
enum VT_LONG { OPOS_ER_RETRY = 11, OPOS_ER_CLEAR = 12, OPOS_ER_CONTINUEINPUT = 13 };

/* Symbologies. */
enum VT_LONG {
    SCAN_SDT_UNKNOWN = 0,
    SCAN_SDT_UPCA = 101,
    SCAN_SDT_UPCE = 102,
    SCAN_SDT_EAN8 = 103,
    SCAN_SDT_EAN13 = 104,
    SCAN_SDT_TF = 105,
    SCAN_SDT_ITF = 106,
    SCAN_SDT_Codabar = 107,
    SCAN_SDT_Code39 = 108,
    SCAN_SDT_Code93 = 109,
    SCAN_SDT_Code128 = 110,
    SCAN_SDT_UPCA_S = 111,
    SCAN_SDT_UPCE_S = 112,
    SCAN_SDT_EAN8_S = 118,
    SCAN_SDT_EAN13_S = 119,
    SCAN_SDT_EAN128 = 120,
    SCAN_SDT_OCRA = 121,
    SCAN_SDT_OCRB = 122,
    SCAN_SDT_GS1DATABAR = 131,
    SCAN_SDT_GS1DATABAR_E = 132,
    SCAN_SDT_PDF417 = 201,
    SCAN_SDT_MAXICODE = 202,
    SCAN_SDT_DATAMATRIX = 203,
    SCAN_SDT_QRCODE = 204,
    SCAN_SDT_UQRCODE = 205,
    SCAN_SDT_AZTEC = 206,
    SCAN_SDT_UPDF417 = 207,
    SCAN_SDT_OTHER = 501,
    VT_SDT_GS1DATABAR_LIMITED = 1000 /* only with decodeGs1Ltd "1" */
};

/* DirectIO commands. The image commands differ in the format that they ask the scanner for. */
enum VT_LONG {
    VT_DIO_IMAGE_FORMAT_8 = 10,
    VT_DIO_IMAGE_FORMAT_1 = 11,
    VT_DIO_IMAGE_FORMAT_3 = 12,
    VT_DIO_IMAGE_FORMAT_6 = 13,
    VT_DIO_MENU_COMMAND = 18,
    VT_DIO_COMMAND_TIMEOUT = 19,
    VT_DIO_SIMULATE_ERROR = 5001 /* Queues an error event, and gives OPOS_E_ILLEGAL. */
};

/* What the statistics callback is told. */
enum VT_LONG { VT_STAT_GOOD_SCAN = 1, VT_STAT_NO_READ = 2 };

/* Data, error and status events come one at a time, in order, on one thread of the library. These callbacks
 * may call every function here, ScannerCloseService and ScannerReleaseInstance included. An error callback
 * that answers OPOS_ER_RETRY leaves the scans behind the error waiting, DataEventEnabled still set, until
 * DataEventEnabled goes from 0 to 1, FreezeEvents from 1 to 0, or a new scan or status update is queued.
 */
typedef void(WINAPI* DataEventFP)(long status);
typedef void(WINAPI* ErrorEventFP)(long resultCode, long resultCodeExtended, long errorLocus,
                                   long* errorResponse);
typedef void(WINAPI* StatusEventFP)(long status);

/* Kept, but never called. */
typedef void(WINAPI* DirectIOFP)(long eventNumber, long* data, BSTR* string);

/* Called once per scan or no-read, on the thread that parses the scanner's data: return soon. From here a
 * call that talks to the scanner, opens, claims, releases or closes gives OPOS_E_BUSY, and
 * ScannerReleaseInstance does nothing. The result is not used.
 */
typedef bool(WINAPI* UpdateStatisticsFP)(int kind);

/* Each replaces the earlier callback; null removes it. Without a data callback a data event still takes its
 * scan: ScanData is filled, PIDX_DataCount falls and PIDX_DataEventEnabled is 0. Without an error callback an
 * error event gets the response that it proposes.
 */
void Set_DataEventFP(DataEventFP callback);
void Set_ErrorEventFP(ErrorEventFP callback);
void Set_StatusEventFP(StatusEventFP callback);
void Set_DirectIOFP(DirectIOFP callback);
void Set_UpdateStatisticsFP(UpdateStatisticsFP callback);

/* The first call. The debug settings of the first call hold for as long as the library is loaded, and are
 * passed over when debugType and logFile are both empty.
 *   appType              VT_APP_FLAT; any other type takes the settings from the registry instead
 *   debugType            "DEFAULT" or "THREAD ID" log to the debugger, "LOG FILE" to logFile
 *   logFile              gets the start time put into its name
 *   fwDebugLevel         the flashing library's log level, 1 to 3; 0 leaves its logging alone
 *   fwDebugType          its log type, 0 to 2, of which 1 needs fwDebugFile; -1 leaves its logging alone
 *   fwDebugFile          its log file
 *   fwProtocolFile       its protocol settings file, if any
 *   sdkDebugLevel        what goes to vireduvuzod.log: 1 (everything) to 5 (fatal errors), 0 a heading only
 *   devicePollFrequency  milliseconds between searches for a lost scanner, at most 10000, which a
 *                        negative value also stands for. One from 0 to 249, or a text that is not a
 *                        number, leaves the period in force: 2000 on a fresh load, or what an earlier
 *                        call set ("5000" and then "100" give 5000)
 */
void ScannerInit(int appType, const char* debugType, const char* logFile, const char* fwDebugLevel,
                 const char* fwDebugType, const char* fwDebugFile, const char* fwProtocolFile,
                 const char* sdkDebugLevel, const char* devicePollFrequency);

/* The last call: closes the service and ends the library's threads, so that FreeLibrary can unload it. */
void ScannerReleaseInstance(void);

/* Finds the scanner. OPOS_E_NOSERVICE when there is none, OPOS_E_ILLEGAL when already open.
 *   deviceName        any name
 *   autoDetect        "False", in any case, looks at `port` alone; anything else at the USB serial, HID and
 *                     RS-232 ports, but not at those of other serial drivers
 *   port              "COM" and a number, or "HID1" as written ("hid1" is COM1)
 *   maximumTimeout    milliseconds for a claim with OPOS_FOREVER, at least 60000; empty for 300000
 *   commandTimeout    milliseconds for a reply and for this search, 10000 to 30000
 *   scanDataOption01  "1" leaves the code id and the AIM identifier out of ScanData
 *   decodeGs1Ltd      "1" tells GS1 DataBar Limited from GS1 DataBar
 */
long ScannerOpenService(const char* deviceName, const char* autoDetect, const char* port,
                        const char* maximumTimeout, const char* commandTimeout, const char* scanDataOption01,
                        const char* decodeGs1Ltd);

/* How the last open ended. */
long ScannerGetOpenResult(void);

/* 1 while open, and then the result codes read as after a second open; else 0. */
long ScannerGetDeviceOpenStatus(void);

/* Connects to the scanner and leaves it disabled. The time-out is in milliseconds and bounds the one
 * attempt that is made; 0 is no limit.
 */
long ScannerClaimDevice(long timeout);

/* Cancels a firmware update, drops the queued events, enables the scanner and disconnects from it. Without a
 * claim, open or not, OPOS_E_ILLEGAL.
 */
long ScannerReleaseDevice(void);

/* Releases first, if need be. OPOS_SUCCESS when the service is not open. */
long ScannerCloseService(void);

/* Older names of the three above. */
long ScannerClaim(long timeout);
long ScannerRelease(void);
long ScannerClose(void);

/* Gives the scanner's own properties the values of a closed service. */
void ScannerInitClosedVars(void);

/* The value itself; 0 for an unknown index. The setter takes any value: see the numeric properties. */
long ScannerGetPropertyNumber(long index);
long ScannerSetPropertyNumber(long index, long value);

/* A new string, which the caller frees with SysFreeString; it may hold zeros. Null when memory runs out.
 * CheckHealthText, ScanData and ScanDataLabel read "[Error]" until they get a value, from the load and again
 * from each close. For every host but a flat one, CheckHealthText reads it again from the claim that follows
 * a completed firmware update as well. An unknown index reads "[Error: Automation?]". Neither can be told
 * from a barcode of that text.
 */
BSTR ScannerGetPropertyString(long index);

/* Always OPOS_E_ILLEGAL. */
long ScannerSetPropertyString(long index, const char* value);

/* The same as setting PIDX_FreezeEvents. */
long ScannerCOFreezeEvents(BOOL freeze);

/* Drops the queued data and error events. */
long ScannerClearInput(void);

/* Empties ScanData, ScanDataLabel and ScanDataType. */
long ScannerClearInputProperties(void);

/* Always OPOS_E_ILLEGAL. */
long ScannerClearOutput(void);

/* Needs an enabled device, and sets PIDX_CheckHealthText. OPOS_CH_INTERACTIVE shows a modal dialog. */
long ScannerCheckHealth(long level);

/* Needs a claim, and gives OPOS_E_ILLEGAL without one while open, not OPOS_E_NOTCLAIMED. On entry *data is
 * the size of the buffer in bytes; after a success it is the number of bytes written, but for
 * VT_DIO_COMMAND_TIMEOUT. What does not fit is cut off. Gives -1 to an automation host.
 *   VT_DIO_IMAGE_...        captures an image into the buffer, which must be twice the image's size
 *   VT_DIO_MENU_COMMAND     sends the command in the buffer, of six characters or more not counting a
 *                           leading address such as ":01:", and without ';' or a final '.', and puts the
 *                           reply there, a refusal too. For IMGSHP the reply is the image, with each byte as
 *                           two characters: 0x30 plus a half, the high one first. Over HID a command goes out
 *                           at about half a millisecond a character, and other calls to the scanner wait.
 *   VT_DIO_COMMAND_TIMEOUT  the buffer holds milliseconds as text; "-1" is the maximum time-out and "0" the
 *                           one given at the open. Any other value from 1 up is taken, without bounds
 */
long ScannerDirectIO2(long command, long* data, char* buffer);

/* Needs an enabled device. The buffer holds a list of names as ANSI text, empty for all, and gets the XML
 * document as UTF-16 without a terminator. Its size is not checked: give 16 KB, cleared beforehand. After a
 * failure it holds the list as UTF-16 instead, so write the names anew before asking again, and keep the list
 * within half the buffer. An unknown name gives OPOS_E_ILLEGAL. For an application type of VT_APP_AUTOMATION
 * the argument is a BSTR* instead.
 */
long ScannerRetrieveStatistics(void* buffer);

/* The library keeps no counters for a flat host, so these two refuse it: OPOS_E_ILLEGAL, or OPOS_E_EXTENDED
 * for a list of several with an unknown item.
 */
long ScannerResetStatistics(const char* names);
long ScannerUpdateStatistics(const char* items);

/* Needs an enabled device, and a file whose name holds ".BIN" or ".ZFW", in any case, and not ".TXT". After
 * OPOS_SUCCESS the update runs on, and ends in one of the OPOS_SUE_UF_ status updates unless the host
 * releases first. OPOS_E_EXTENDED when the file is refused or the flashing library is missing.
 */
long ScannerUpdateFirmware(const char* firmwareFile);

/* Not supported: never succeeds, and never writes the result. */
long ScannerCompareFirmwareVersion(const char* firmwareFile, long* result);

/* Writes a line to the log that ScannerInit chose. */
void ScannerLogMessage(const char* text);

#undef VT_LONG

#ifdef __cplusplus
}
#endif

#endif
