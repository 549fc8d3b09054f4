// Writing an archive: gather the entries (from folders on disk or from
// memory), pack each one (stored, compressed, solid, enciphered), and lay
// the blocks into one file or a set of volumes, optionally behind a
// self-extracting module.

#include "lib/archive/create.h"

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "lib/archive/collisions.h"
#include "lib/archive/comment.h"
#include "lib/archive/failure.h"
#include "lib/archive/notes.h"
#include "lib/archive/outside_links.h"
#include "lib/archive/progress.h"
#include "lib/archive/sfx_module.h"
#include "lib/archive/source.h"
#include "lib/archive/source_walk.h"
#include "lib/archive/volume_writer.h"
#include "lib/compress/cipher.h"
#include "lib/compress/packer.h"
#include "lib/format/crc.h"
#include "lib/format/headers.h"
#include "lib/output/packed_data.h"
#include "lib/output/pending_output.h"

namespace vek {

namespace {

// All checks run before VolumeWriter exists, each throwing Failure: name collisions, links leading
// outside, then the level, volume size and password limits; once the writer is built, any
// exception calls Abort before it is rethrown.
void WriteArchive(const std::string& output, const std::vector<Source>& sources, const Options& options,
                  std::vector<std::string>* created) {
    CheckCollisions(sources, options);
    NoteOutsideLinks(sources, options);
    size_t exact = size_t(
        std::count_if(sources.begin(), sources.end(), [](const Source& s) { return !s.utf8Name.empty(); }));
    if (exact)
        Note(options, std::to_string(exact) + (exact == 1 ? " name goes" : " names go") +
                          " beyond CP437: kept exactly in UTF-8, and with '_' for each character CP437 "
                          "lacks for readers that know only CP437 names");
    if (options.level < 0 || options.level > 5) throw Failure("the level must be 0 to 5");
    if (options.volumeSize >= kTwoGiB) throw Failure("volumes must stay under 2 GiB");
    if (options.password.size() > 127) throw Failure("the password is longer than 127 bytes");
    // The cipher is built from c_str(), so a NUL would silently shorten the key.
    if (options.password.find('\0') != std::string::npos) throw Failure("the password holds a NUL character");

    Bytes prefix;
    if (!options.sfxModule.empty()) prefix = ReadSfxModule(options.sfxModule);
    CommentFields comment;
    if (options.hasComment) comment = MakeComment(options.comment, options);

    // Level 0 turns solid off even when it is asked for.
    const bool solid = options.solid && options.level > 0;
    const bool encrypt = !options.password.empty();
    VolumeWriter writer(output, prefix, solid ? kMainSolid : 0, options.hasComment ? &comment : nullptr,
                        options.volumeSize);
    try {
        Progress progress(options);
        uint64_t total = 0, done = 0;
        // The total includes each link's size, and done adds it back when the link is written, so
        // the progress reaches the total.
        for (const Source& s : sources) total += s.size;

        std::vector<PackItem> items(sources.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            const Source& s = sources[i];
            items[i].isFolder = s.isFolder;
            items[i].diskPath = s.diskPath;
            items[i].memory = s.memory;
            // The packer gets size 0 for a link, so it codes no data for it; the target is written
            // in the callback.
            items[i].size = s.isLink ? 0 : s.size;  // a link's target is written below
            items[i].displayName = s.displayName;
        }
        PackSettings settings;
        settings.level = options.level;
        settings.solid = solid;
        settings.multimedia = options.multimedia;
        settings.encrypted = encrypt;
        settings.spill.folder = FolderOf(output);
        if (options.spillAbove) settings.spill.above = options.spillAbove;
        // hardware_concurrency may return 0, so at least one thread is used.
        settings.threads =
            options.threads > 0 ? options.threads : int(std::max(1u, std::thread::hardware_concurrency()));
        // A large file is coded in pieces: the line moves with them.
        size_t shownItem = sources.size();
        settings.onProgress = [&](size_t i, uint64_t coded) {
            if (i != shownItem) {
                shownItem = i;
                progress.Show(sources[i].displayName, i, sources.size(), done + coded, total);
            } else {
                progress.Move(done + coded);
            }
        };
        settings.onNote = [&](const std::string& text) {
            // The progress line is cleared first so a note is not printed over it.
            progress.Clear();
            Note(options, text);
        };
        // PackItems hands back each item's packed result by index; the header is filled from the
        // Source with the same index, and writer.Add writes the blocks.
        PackItems(items, settings, [&](size_t i, PackedEntry& packed) {
            const Source& s = sources[i];
            progress.Show(s.displayName, i, sources.size(), done, total);
            FileHeaderFields h;
            h.name = s.storedName;
            // The UTF-8 name follows the CP437 name after a NUL, flagged with kFileUtf8Name.
            if (!s.utf8Name.empty()) {
                h.name += '\0';
                h.name += s.utf8Name;
                h.flags |= kFileUtf8Name;
            }
            h.modified = s.dosTime;
            h.attributes = s.attributes;
            h.sourceSystem = s.sourceSystem;
            if (s.isFolder) {
                // A folder gets an empty data block and no cipher.
                h.flags |= kWindowBitsFolder;
                PackedData none;
                writer.Add(h, none, nullptr);
                return;
            }
            // Every entry is enciphered from the start of the key.
            std::unique_ptr<StreamCipher> cipher;
            if (encrypt) {
                h.flags |= kFileEncrypted;
                cipher.reset(new StreamCipher(options.password.c_str()));
            }
            if (s.isLink) {
                // A link's target is stored as it is, outside any solid
                // stream, so that a listing can show it.
                PackedData target;
                target.Append(s.linkTarget);
                h.originalLength = uint32_t(s.linkTarget.size());
                // The CRC and length are those of the target bytes, stored with method '0'.
                h.contentCrc = Crc32(s.linkTarget.data(), s.linkTarget.size());
                h.method = '0';
                writer.Add(h, target, cipher.get());
                done += s.size;
                return;
            }
            h.originalLength = packed.originalLength;
            h.contentCrc = packed.crc;
            h.method = packed.method;
            // kFileSolid marks an entry whose data continues the solid stream from the entries
            // before it.
            if (packed.solidContinuation) h.flags |= kFileSolid;
            writer.Add(h, packed.data, cipher.get());
            // The packed bytes are emptied once written.
            packed.data.Clear();
            done += s.size;
        });
        progress.Clear();
        // A self-extractor is a program: it gets the execute bits the umask
        // allows.
        writer.Finish(!options.sfxModule.empty());
    } catch (...) {
        writer.Abort();
        throw;
    }
    // The written paths are handed out only after a successful Finish.
    if (created) *created = writer.Paths();
}

// Failures become 1 with a message in *error; bad_alloc is caught before std::exception, which it
// derives from, to give a fixed text, and any other exception type passes through.
int Run(const std::function<void()>& body, std::string* error) {
    try {
        body();
        return 0;
    } catch (const std::bad_alloc&) {
        if (error) *error = "not enough memory";
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return 1;
}

}  // namespace

int CreateArchive(const std::string& output, const std::vector<std::string>& paths, const Options& options,
                  std::string* error, std::vector<std::string>* created) {
    return Run(
        [&] {
            // An empty path list is refused before GatherPaths turns the paths into sources.
            if (paths.empty()) throw Failure("nothing to archive");
            std::vector<Source> sources;
            GatherPaths(output, paths, options, &sources);
            WriteArchive(output, sources, options, created);
        },
        error);
}

int CreateArchiveFromEntries(const std::string& output, const std::vector<InputEntry>& entries,
                             const Options& options, std::string* error) {
    return Run(
        [&] {
            std::vector<Source> sources;
            for (const InputEntry& e : entries) {
                // The UTF-8 name is preferred; the length limit applies only when the CP437 name
                // stands alone, and an empty name is refused either way.
                const std::string& name = e.utf8Name.empty() ? e.storedName : e.utf8Name;
                if (name.empty() || (e.utf8Name.empty() && name.size() > kMaxStoredName))
                    throw Failure("stored names must be 1 to 259 bytes long");
                // Entries of 2 GiB or more are refused before any output is made.
                if (e.data.size() >= kTwoGiB)
                    throw Failure(name + ": files of 2 GiB or more cannot be archived");
                Source s;
                if (e.utf8Name.empty())
                    s.storedName = e.storedName;
                else
                    SetStoredNames(s, e.utf8Name, e.utf8Name);
                s.displayName = name;
                s.isFolder = e.isFolder;
                // s.memory points into entries, which outlives the whole call.
                s.memory = &e.data;
                s.size = e.isFolder ? 0 : e.data.size();
                s.dosTime = e.dosTime;
                s.attributes = e.attributes;
                s.sourceSystem = e.sourceSystem;
                sources.push_back(s);
            }
            WriteArchive(output, sources, options, nullptr);
        },
        error);
}

}  // namespace vek
