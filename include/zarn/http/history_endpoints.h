// The charging-history endpoints and the time-window count, answered from the station database:
//   GET /history/count     the number of history records (a bare number)
//   POST /history/page     {"offset","limit"} -> {"limit","offset","records":[...]}, newest first
//   POST /history/month    {"month","year"} -> {"records":[...]}
//   GET /history/resend    every record is uploaded again (reply null)
//   DELETE /history        every record is deleted ({"status":"ok"})
//   GET /timer/count       the number of authorization time windows (a bare number)
// A body without a required key is answered 400 {"status":"invalid_arguments"} and runs no
// query; a body that is not JSON or a key that is not a number gives 500 general_error.
//
// Lock: none of its own; each database operation takes the database's lock.
#pragma once

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

class HistoryEndpoints {
public:
    static void handleHistoryRecordsCount(const httplib::Request& request, httplib::Response& response);
    static void handleHistoryPageGet(const httplib::Request& request, httplib::Response& response);
    static void handleHistoryMonthGet(const httplib::Request& request, httplib::Response& response);
    static void handleHistoryResendGet(const httplib::Request& request, httplib::Response& response);
    static void handleHistoryClear(const httplib::Request& request, httplib::Response& response);
    static void handleTimerCount(const httplib::Request& request, httplib::Response& response);
};

void registerHistoryRoutes(Router& router);

}  // namespace zarn::http
