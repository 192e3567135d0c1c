/*
 * Reads the update endpoint's answer into an AppUpdateInfo. The body is checked step by step, as
 * UTF-8, as JSON and as an object, before single fields are read, and the download is a nested
 * record with rules of its own.
 */
#include "core/features/update/app_update_info.hpp"

#include "core/features/account/account_json.hpp"
#include "core/utils/errors.hpp"
#include "core/utils/json_read.hpp"
#include "core/utils/utf8.hpp"

namespace zelk {

using namespace account_json;

namespace {

UpdateDownload readDownload(const Json& object) {
  UpdateDownload download;
  // Only url and name are passed through required; the other fields may be missing.
  download.url = required(optText(object, "url"), "url");
  download.fallbackUrl = optText(object, "fallbackUrl");
  download.name = required(optText(object, "name"), "name");
  download.size = optInt(object, "size").value_or(0);
  download.sha256 = optText(object, "sha256");
  return download;
}

}  // namespace

AppUpdateInfo AppUpdateInfo::parse(std::string_view body) {
  if (!utf8::isValid(body)) throw FormatError("update answer: not UTF-8");
  Json json;
  try {
    json = jsonread::parse(body);
  } catch (const Json::exception& e) {
    throw FormatError(std::string("update answer: ") + e.what());
  }
  if (!json.is_object()) throw FormatError("update answer: not an object");
  AppUpdateInfo info;
  info.latest = optText(json, "latest").value_or("");
  info.updateAvailable = isTrue(json, "updateAvailable");
  info.mandatory = isTrue(json, "mandatory");
  info.notes = optText(json, "notes").value_or("");
  info.releaseUrl = optText(json, "releaseUrl").value_or("");
  optText(json, "minVersion");  // checked, not kept
  // A "download" that is missing or not an object leaves info.download empty.
  if (const auto it = json.find("download"); it != json.end() && it->is_object()) {
    info.download = readDownload(*it);
  }
  return info;
}

}  // namespace zelk
