#pragma once

// The web pages' scheme handler over the built-in front end.

#include <span>

#include "app/embedded_assets.h"
#include "shell/builder.h"

namespace torvel::app {

// Answers each page path with its bytes and content type from `table`.
shell::AssetResolver asset_resolver(std::span<const EmbeddedAsset> table);

}  // namespace torvel::app
