/*
 * Wraps the embedded asset table as the shell's resolver; the closure keeps only a view, so the
 * table must outlive it.
 */
#include "app/page_assets.h"

#include <utility>

namespace torvel::app {

shell::AssetResolver asset_resolver(std::span<const EmbeddedAsset> table) {
  return [table](std::string_view path) -> Result<shell::SchemeResponse> {
    auto served = serve_asset(table, path);
    if (!served) return fail(served.error());
    return shell::SchemeResponse{std::move(served->bytes), std::move(served->content_type)};
  };
}

}  // namespace torvel::app
