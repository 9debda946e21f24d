// The logger's configuration file "vorn.json": read and written with the serializer facade. The logger owns the
// configuration and reads its file at first use; this unit hands it the reader and the writer.
#pragma once

namespace xjson {

// Installs the reader and the writer of the logger's configuration (start-up, before the logger's first use).
// Reading fills the configuration from the file (white space outside strings removed, member names matched without
// regard to letter case, "classes" by its exact name); an empty file logs "Could not load" and fills nothing, a
// broken one, or one that cannot be read, makes the load fail. Writing puts the configuration as compact JSON into the
// file in one step.
void InstallLogConfigFile();

}  // namespace xjson
