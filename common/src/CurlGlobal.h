#pragma once
// libcurl's process-wide start, done once whichever client needs it first.
#include <curl/curl.h>

#include <mutex>

namespace common::detail {

inline void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace common::detail
