#include "zarn/error_status.h"

const char* errorToStatusString(stl::ErrorE code)
{
    using stl::ErrorE;
    switch (code) {
    case ErrorE::Ok:
        return "ok";
    case ErrorE::PermissionError:
    case ErrorE::NotAuthorized:
        return "unauthorized";
    case ErrorE::InvalidArgument:
    case ErrorE::ArgumentOutOfRange:
    case ErrorE::ValueOutOfRange:
    case ErrorE::MissingArgument:
    case ErrorE::InvalidParam:
        return "invalid_arguments";
    case ErrorE::MaximumItemCountReached:
    case ErrorE::TooMuchItems:
        return "resource_limit_reached";
    case ErrorE::ItemDoesNotExist:
    case ErrorE::NotFound:
        return "resource_not_found";
    case ErrorE::OperationNotInProgress:
        return "operation_not_in_progress";
    case ErrorE::OperationTimedOut:
    case ErrorE::Timeout:
        return "timeout";
    case ErrorE::ConnectionError:
    case ErrorE::ConnectionClosed:
    case ErrorE::ConnectionRefused:
    case ErrorE::ConnectionReset:
        return "device_offline";
    case ErrorE::InvalidRequest:
    case ErrorE::InvalidData:
    case ErrorE::InvalidDataFormat:
        return "invalid_request";
    case ErrorE::InvalidState:
        return "invalid_state";
    case ErrorE::RequestDenied:
        return "request_denied";
    case ErrorE::UnknownCommand:
        return "unknown_command";
    default:
        return "general_error";
    }
}
