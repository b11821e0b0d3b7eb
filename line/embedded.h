// A file of the source tree built into the program (embed_files.cmake), so
// an installed server needs nothing beside itself.
#pragma once

#include <string>

namespace line {

struct EmbeddedFile {
    std::string name;  // without its folder: "001_initial.sql", "app.js"
    std::string text;
};

}  // namespace line
