// Utilities of the archive reader, gathered under the name callers know: positioned reads on the
// archive file, the decompressor of stored files, and the locator of the archive.
#pragma once

#include <ferngate/dat/locator.hpp>
#include <ferngate/dat/lzss.hpp>
#include <ferngate/dat/read_only_file.hpp>
