// Judges a resource path that a server asked us to fetch, before anything
// touches the disk: it must stay inside the download folder.
#pragma once

#include <string_view>

#include "core/errors.hpp"

namespace resource_path {

enum class Rules {
    posix,  // '/' separates
    windows,  // '/' and '\' separate; drives, ':' and rooted forms exist
#if defined(_WIN32)
    native = windows,
#else
    native = posix,
#endif
};

struct Split {
    std::string_view sub_dir;  // the directory part without its final separator; empty when there is none
    std::string_view file_name;  // the last component
};

// InvalidResourcePath for an empty, absolute or rooted path, an empty or ".."
// component, and on Windows a ':' anywhere, a component that the system
// would rewrite into "." or "..", or a device name.
Result<Split> split(std::string_view path, Rules rules = Rules::native);

}  // namespace resource_path
