#include "lib/archive/outside_links.h"

#include <algorithm>
#include <string>

#include "lib/archive/notes.h"

namespace vek {

void NoteOutsideLinks(const std::vector<Source>& sources, const Options& options) {
    size_t count = 0;
    std::string named;
    for (const Source& s : sources) {
        if (!s.isLink) continue;
        const std::string target(s.linkTarget.begin(), s.linkTarget.end());
        bool outside = target.empty() || target[0] == '/';
        // The link's own depth in the tree, then the target's parts.
        // A ".." after a name climbs from wherever that name leads (it may
        // be a link itself): counted as leaving.
        long depth = long(std::count(s.storedName.begin(), s.storedName.end(), '\\'));
        bool descended = false;
        for (size_t at = 0; !outside && at < target.size();) {
            size_t end = target.find('/', at);
            if (end == std::string::npos) end = target.size();
            std::string part = target.substr(at, end - at);
            if (part == "..") {
                outside = descended || --depth < 0;
            } else if (!part.empty() && part != ".") {
                ++depth;
                descended = true;
            }
            at = end + 1;
        }
        if (!outside) continue;
        if (++count <= 3) named += (named.empty() ? "" : ", ") + s.displayName + " -> " + target;
    }
    if (count == 0) return;
    Note(options, std::to_string(count) + (count == 1 ? " link points" : " links point") +
                      " outside the stored tree (absolute, or climbing out of it), made as stored at "
                      "extraction: " +
                      named + (count > 3 ? ", ..." : ""));
}

}  // namespace vek
