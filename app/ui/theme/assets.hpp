#pragma once
// Where the packaged assets are: "assets/..." next to the executable or the
// module (bin/assets beside bin/lib/libzelk_app.so), unless set explicitly.
#include <string>
#include <string_view>

namespace zelk::ui {

// The file of an asset key such as "assets/flags/de.png".
std::string assetFile(std::string_view key);
// The folder that holds "assets/"; empty = find it beside the binary.
void setAssetRoot(std::string root);

}  // namespace zelk::ui
