// One life of a host, as the host children live it: the five exports in a host's order,
// each call reported as a line "PREFIXcall=NAME result=R status=S ..." (no result for
// TavrinGetLibVersion, no status for TavrinRelease).
#pragma once

#include <cstdint>
#include <string>

#include "HostExports.h"

namespace host {

inline std::string ResultAndStatus(int32_t result, uint32_t status) {
  return " result=" + std::to_string(result) + " status=" + std::to_string(status);
}

inline std::string LiveOnce(const Exports& exports, const std::string& prefix = std::string()) {
  std::string text;
  {
    uint32_t status = 0xFFFFFFFFu, major = 0, minor = 0, micro = 0;
    char build[16] = {};
    char* buildText = build;
    exports.TavrinGetLibVersion(&status, &major, &minor, &micro, &buildText);
    text += prefix + "call=TavrinGetLibVersion status=" + std::to_string(status) +
            " version=" + std::to_string(major) + "." + std::to_string(minor) + "." +
            std::to_string(micro) + " build=" + build + "\n";
  }
  {
    uint32_t status = 0xFFFFFFFFu, enabled = 0xFFFFFFFFu;
    int32_t result = exports.TavrinIsUpdaterEnabled(&status, &enabled);
    text += prefix + "call=TavrinIsUpdaterEnabled" + ResultAndStatus(result, status) +
            " enabled=" + std::to_string(enabled) + "\n";
  }
  {
    uint32_t status = 0xFFFFFFFFu;
    int32_t result = exports.TavrinGetLEIDList(&status);
    text += prefix + "call=TavrinGetLEIDList" + ResultAndStatus(result, status) + "\n";
  }
  {
    uint32_t status = 0xFFFFFFFFu;
    int32_t result = exports.TavrinLaunchKRONotifierOnQuitIfReqd(&status);
    text += prefix + "call=TavrinLaunchKRONotifierOnQuitIfReqd" + ResultAndStatus(result, status) +
            "\n";
  }
  text += prefix + "call=TavrinRelease result=" + std::to_string(exports.TavrinRelease()) + "\n";
  return text;
}

}  // namespace host
