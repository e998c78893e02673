#include "stl/error.h"

namespace {

// Indexed by value - 1; the order is the numbering of stl::ErrorE.
constexpr const char* kErrorNames[] = {
    "Ok",
    "FileNotOpen",
    "WriteError",
    "ReadError",
    "FormatError",
    "PermissionError",
    "InvalidArgument",
    "ArgumentOutOfRange",
    "UnknownError",
    "BusError",
    "ValueOutOfRange",
    "Assert",
    "MaximumItemCountReached",
    "ItemAlreadyExists",
    "ItemDoesNotExist",
    "NoDeviceID",
    "UnknownDeviceID",
    "Busy",
    "UnsupportedDevice",
    "InvalidConfig",
    "UnsupportedDeviceProtocolVersion",
    "DeviceInformationGetFailed",
    "DeviceInformationSetFailed",
    "OperationInProgress",
    "OperationNotInProgress",
    "OperationTimedOut",
    "InvalidChecksum",
    "ConnectionError",
    "ExternalDeviceError",
    "ValueDoesNotMatch",
    "OperationCanceled",
    "DeviceNotReadyForOperation",
    "Overflow",
    "DeviceNotAvailable",
    "NotFound",
    "InvalidRequest",
    "ExecutionError",
    "NoData",
    "Repeat",
    "InvalidState",
    "InvalidDataType",
    "InvalidDataSize",
    "InvalidData",
    "InvalidDataFormat",
    "RequestDenied",
    "UnexpectedResponse",
    "FilesystemError",
    "MissingArgument",
    "NotAuthorized",
    "NotSupported",
    "TooLarge",
    "NotImplemented",
    "UnknownCommand",
    "TooMuchItems",
    "SSLError",
    "SSLInitError",
    "SSLNotReady",
    "SSLMethodError",
    "SSLContextError",
    "SSLCipherError",
    "SSLCertError",
    "SSLFDError",
    "AllocError",
    "NotInitialized",
    "SocketInErrorState",
    "InvalidParam",
    "InvalidSocket",
    "UnsupportedParamCombination",
    "UnsupportedParam",
    "ConnectionClosed",
    "ConnectionRefused",
    "ConnectionReset",
    "ConnectionForciblyClosed",
    "OpWouldBlock",
    "NoNetwork",
    "UnsupportedFunction",
    "InconsistentAddress",
    "NetworkDown",
    "NetworkNotReachable",
    "HostNotFound",
    "NoSocket",
    "AddressFamilyNotSupported",
    "ParserError",
    "Timeout",
    "ProtocolError",
    "CRCError",
    "NotConfigSynced",
};

static_assert(sizeof(kErrorNames) / sizeof(kErrorNames[0]) == static_cast<uint32_t>(stl::ErrorE::NotConfigSynced),
              "every result code from 1 to the last one has a name");

}  // namespace

const char* stlErrorToString(stl::ErrorE error)
{
    // Value 0 wraps to the largest index and falls out with every value above the table.
    const uint32_t index = static_cast<uint32_t>(error) - 1U;
    if (index < sizeof(kErrorNames) / sizeof(kErrorNames[0])) {
        return kErrorNames[index];
    }
    return "Unknown";
}
