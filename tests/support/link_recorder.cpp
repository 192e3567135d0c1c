/*
 * Makes a shell one-liner the default handler for the given URL schemes by writing a desktop entry
 * and a mimeapps.list, then pointing the XDG variables at their folders.
 */
#include "support/link_recorder.hpp"

#include <glib.h>

namespace zelk::test {

std::string installLinkRecorder(TempDir& home, const std::vector<std::string>& schemes) {
  const std::string out = home.file("opened");
  g_mkdir_with_parents(home.file("data/applications").c_str(), 0700);
  g_mkdir_with_parents(home.file("config").c_str(), 0700);
  std::string mimeTypes, defaults;
  for (const std::string& scheme : schemes) {
    mimeTypes += "x-scheme-handler/" + scheme + ";";
    defaults += "x-scheme-handler/" + scheme + "=zelk-recorder.desktop\n";
  }
  // The link goes to a .tmp file that is then renamed, so a test that sees the output file finds
  // the whole link in it. In an Exec line %% stands for one percent sign.
  writeFile(home.file("data/applications/zelk-recorder.desktop"),
            "[Desktop Entry]\nType=Application\nName=Recorder\n"
            "Exec=sh -c 'printf %%s \"$1\" > " +
                out + ".tmp && mv " + out + ".tmp " + out +
                "' sh %u\n"
                "MimeType=" +
                mimeTypes + "\n");
  writeFile(home.file("config/mimeapps.list"), "[Default Applications]\n" + defaults);
  g_setenv("XDG_DATA_HOME", home.file("data").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", home.file("config").c_str(), TRUE);
  return out;
}

}  // namespace zelk::test
