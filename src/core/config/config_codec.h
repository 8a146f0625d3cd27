// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the configuration codec's files share beyond config.h: the indented encodings that refuse
// what JSON cannot hold, for the bytes a save writes (config_save.cpp).

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/config.h"

namespace tallowick {

// encodeJsonValue and encodeFullConfig, but failing on a value JSON cannot hold (a NaN or infinite
// number, binary data, nesting deeper than json::kMaxDepth) instead of writing it null.
Result<std::string> encodeJsonValueStrictly(const nlohmann::json& value);
Result<std::string> encodeFullConfigStrictly(const FullConfig& config);

}  // namespace tallowick
