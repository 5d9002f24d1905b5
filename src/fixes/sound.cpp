/*
 * Answers the client's search for a word's sound file from an in-memory set of paths instead of
 * probing the disk for each extension. hk_findWordAudioFile lower-cases the word, and lookup first
 * asks the set, through findCached, for every game folder in order. Only when no folder has the
 * word does it list each folder's sound subfolder into the set with listFolder, asking again after
 * each one. A word that is still missing lists the folders again on its next call, and the set
 * drops the duplicates. The set's texts, its slot tables and the scratch buffers all live in
 * cache_arena, so init must run before the hook. path_buf is shared scratch that buildPath,
 * listFolder and findCached all overwrite.
 */
#include "fixes/sound.hpp"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>

#include "core/Arena.hpp"
#include "core/pages.hpp"
#include "engine/offsets.hpp"
#include "engine/sven.hpp"
#include "patching/hook.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace sound {

// Set only after every buffer, the reservation and every hook have succeeded; init and deinit both
// return early on it.
bool initialized = false;

namespace {

// With 1024 entries, reserve starts at 16 slots and doubles while 5120 exceeds four times the
// capacity, which ends at 2048 slots.
constexpr size_t kReservedEntries = 1024;
// One getdents64 read fills this buffer with whole records only; the records that do not fit come
// with the next read.
constexpr size_t kListingChunk = 2048;

// Everything here is freed only as a whole in deinit; the one exception is addListed handing back
// the text it has just taken.
Arena cache_arena;

// FNV-1a: cheap on 32-bit code, and it continues from a prefix, so the
// candidates of one folder share the work on their common start.
constexpr uint32_t kHashStart = 2166136261u;
// Hashing a prefix and then continuing with the rest gives the same value as hashing the whole
// text at once. findCached depends on this, because its keys must hash as insert hashed them.
uint32_t hashMore(uint32_t h, std::string_view bytes)
{
    for (char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// Open addressing over texts that live in cache_arena; at most 80 percent full.
class FileSet {
public:
    // Picks the smallest power of two, starting at 16, that keeps entries at or below 80 percent
    // full. It never shrinks the table.
    Result<> reserve(size_t entries)
    {
        size_t capacity = 16;
        while (entries * 5 > capacity * 4)
            capacity *= 2;
        return capacity > capacity_ ? rehash(capacity) : Result<>{};
    }

    // Linear probing from hash & (capacity - 1), stopping at the first empty slot. The loop always
    // ends because the load limit leaves at least one slot empty. hash must equal
    // hashMore(kHashStart, key).
    bool contains(std::string_view key, uint32_t hash) const
    {
        if (capacity_ == 0)
            return false;
        for (size_t i = hash & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
            const Slot& slot = slots_[i];
            if (!slot.data)
                return false;
            // The stored hash and length are compared first, so memcmp runs only on likely
            // matches.
            if (slot.hash == hash && slot.len == key.size() && std::memcmp(slot.data, key.data(), key.size()) == 0)
                return true;
        }
    }

    // Keeps key itself (its bytes must outlive the set); false when it was there already.
    Result<bool> insert(std::string_view key)
    {
        uint32_t hash = hashMore(kHashStart, key);
        if (contains(key, hash))
            return false;
        // Grows before placing the entry. With 16 slots, the 13th insert gives 13 * 5 = 65 > 64
        // and moves to 32 slots, so at most 12 entries share 16 slots.
        if ((count_ + 1) * 5 > capacity_ * 4) {
            if (auto r = rehash(capacity_ ? capacity_ * 2 : 16); !r)
                return fail(r.error());
        }
        // place is used directly because contains has just shown that the key is absent.
        place(slots_, capacity_, {key.data(), key.size(), hash});
        ++count_;
        return true;
    }

    // Nothing is freed here: the tables belong to cache_arena, which deinit replaces right after.
    void forget()
    {
        slots_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }

private:
    // The hash is kept so probes can skip most memcmp calls and rehash can move slots without
    // reading their texts.
    struct Slot {
        const char* data;  // null: empty
        size_t len;
        uint32_t hash;
    };

    // Needs at least one empty slot, which the load limit in insert guarantees.
    static void place(Slot* slots, size_t capacity, const Slot& slot)
    {
        size_t i = slot.hash & (capacity - 1);
        while (slots[i].data)
            i = (i + 1) & (capacity - 1);
        slots[i] = slot;
    }

    Result<> rehash(size_t capacity)
    {
        // Guards the multiplication of capacity by the slot size against wrapping around.
        if (capacity > SIZE_MAX / sizeof(Slot))
            return fail(Error::OutOfMemory);
        auto* slots = static_cast<Slot*>(cache_arena.alloc(capacity * sizeof(Slot), alignof(Slot)));
        if (!slots)
            return fail(Error::OutOfMemory);
        // The arena memory is cleared explicitly, since probing treats a null data pointer as an
        // empty slot.
        for (size_t i = 0; i < capacity; ++i)
            slots[i] = Slot{nullptr, 0, 0};
        for (size_t i = 0; i < capacity_; ++i) {
            if (slots_[i].data)
                place(slots, capacity, slots_[i]);
        }
        // The old table stays in the arena until the cache goes.
        slots_ = slots;
        capacity_ = capacity;
        return {};
    }

    Slot* slots_ = nullptr;
    size_t capacity_ = 0;  // a power of two, or 0
    size_t count_ = 0;
};

// Keys are the folder, "/sound/", the sound folder as the client passed it, and the file name
// lower-cased (names over kMaxLoweredName bytes keep their case). A name on disk such as "Hi.WAV"
// therefore matches the word "hi" with ".wav".
FileSet file_cache;
char* path_buf = nullptr;
// Holds the hook's lowered word, which lookup keeps reading while listFolder runs.
char* lowered_buf = nullptr;
// Holds the listed names, kept apart so that listing never overwrites the word being looked up.
char* lowered_buf2 = nullptr;
#if defined(_WIN32)
wchar_t* wide_path_buf = nullptr;  // the listing pattern in the system's encoding
#endif

// Builds the pieces into path_buf with a NUL; the length, or NoSpaceLeft.
Result<size_t> buildPath(std::initializer_list<std::string_view> pieces)
{
    size_t len = 0;
    for (std::string_view piece : pieces) {
        // The >= keeps one byte free for the NUL written after the last piece.
        if (piece.size() >= kMaxPath - len)
            return fail(Error::NoSpaceLeft);
        std::memcpy(path_buf + len, piece.data(), piece.size());
        len += piece.size();
    }
    path_buf[len] = '\0';
    return len;
}

// Adds folder + lower-cased name (the folder already in path_buf[0, folder_len)).
Result<> addListed(size_t folder_len, std::string_view name)
{
    // The folder prefix is copied from path_buf, which listFolder left holding the folder.
    std::string_view lowered = lowerName(name, lowered_buf2);
    size_t len = folder_len + lowered.size();
    // The set keys carry their length, so no terminator is stored.
    auto* text = static_cast<char*>(cache_arena.alloc(len, 1));
    if (!text)
        return fail(Error::OutOfMemory);
    std::memcpy(text, path_buf, folder_len);
    std::memcpy(text + folder_len, lowered.data(), lowered.size());
    auto added = file_cache.insert({text, len});
    // On success the set keeps the pointer. The text is handed back only when it was a duplicate
    // or the insert failed.
    if (!added || !*added)
        cache_arena.free(text, len);  // known already, or no room: the text goes straight back
    if (!added)
        return fail(added.error());
    return {};
}

// Lists one folder (path_buf holds it) into the set. FileNotFound when it cannot be opened.
Result<> listFolder(size_t folder_len)
{
#if defined(_WIN32)
    // The folder itself is listed, also when the sound subfolder came without a separator at its end.
    bool has_separator = folder_len > 0 && (path_buf[folder_len - 1] == '/' || path_buf[folder_len - 1] == '\\');
    std::string_view pattern = has_separator ? std::string_view("*") : std::string_view("/*");
    if (folder_len + pattern.size() + 1 > kMaxPath)
        return fail(Error::NoSpaceLeft);
    std::memcpy(path_buf + folder_len, pattern.data(), pattern.size());
    path_buf[folder_len + pattern.size()] = '\0';
    // A length of -1 converts through the NUL, so the wide pattern comes out terminated.
    int wide_len = MultiByteToWideChar(CP_UTF8, 0, path_buf, -1, wide_path_buf, static_cast<int>(kMaxPath));
    // Cuts the pattern off again, so path_buf holds only the folder for addListed.
    path_buf[folder_len] = '\0';
    if (wide_len <= 0)
        return fail(Error::FileNotFound);
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW(wide_path_buf, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE)
        return fail(Error::FileNotFound);
    Result<> result;
    do {
        // Folders and links (reparse points) are not regular files.
        if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        // cFileName holds up to MAX_PATH UTF-16 units, and each unit becomes at most three UTF-8
        // bytes, plus one byte for the NUL.
        char name[MAX_PATH * 3 + 1];
        int name_len = WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, name, sizeof name, nullptr, nullptr);
        // The returned length counts the NUL, so 0 (a failed conversion) and 1 (an empty name) are
        // both skipped.
        if (name_len <= 1)
            continue;
        result = addListed(folder_len, {name, static_cast<size_t>(name_len - 1)});
        if (!result)
            break;
    } while (FindNextFileW(listing, &entry));
    // The loop also ends when FindNextFileW fails; only ERROR_NO_MORE_FILES marks a complete
    // listing.
    if (result && GetLastError() != ERROR_NO_MORE_FILES)
        result = fail(Error::ReadFailed);
    FindClose(listing);
    return result;
#else
    // O_DIRECTORY makes a path that is not a folder fail here, and that is reported as
    // FileNotFound.
    int fd = open(path_buf, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(Error::FileNotFound);
    alignas(8) char chunk[kListingChunk];
    Result<> result;
    for (;;) {
        // A return of 0 means the folder has been read to its end.
        long got = syscall(SYS_getdents64, fd, chunk, sizeof chunk);
        if (got == 0)
            break;
        if (got < 0) {
            result = fail(errno == EACCES ? Error::AccessDenied : Error::ReadFailed);
            break;
        }
        for (long at = 0; at < got && result;) {
            // The kernel's dirent64 record layout: the name starts after the one-byte type and is
            // NUL-terminated.
            struct Entry {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const Entry*>(chunk + at);
            // Only what the listing reports as a regular file: no folders, links or unknown kinds.
            if (entry->type == DT_REG)
                result = addListed(folder_len, entry->name);
            // reclen includes the padding, so this lands on the next record.
            at += entry->reclen;
        }
        if (!result)
            break;
    }
    close(fd);
    return result;
#endif
}

// The first extension of the order that folder g has for the word; index or -1.
Result<int> findCached(std::string_view folder, std::string_view dir, std::string_view word)
{
    auto prefix_len = buildPath({folder, "/sound/", dir, word});
    if (!prefix_len)
        return fail(prefix_len.error());
    // The prefix is hashed once, and each extension only continues that hash.
    uint32_t prefix_hash = hashMore(kHashStart, {path_buf, *prefix_len});
    for (size_t e = 0; e < std::size(POSSIBLE_EXTENSIONS); ++e) {
        std::string_view extension = POSSIBLE_EXTENSIONS[e];
        if (extension.size() >= kMaxPath - *prefix_len)
            return fail(Error::NoSpaceLeft);
        std::memcpy(path_buf + *prefix_len, extension.data(), extension.size());
        size_t len = *prefix_len + extension.size();
        path_buf[len] = '\0';
        // The first extension present wins. With both "hi.wav" and "hi.ogg" in the set, the result
        // is 0, for ".wav".
        if (file_cache.contains({path_buf, len}, hashMore(prefix_hash, extension)))
            return static_cast<int>(e);
    }
    return -1;
}

// Returns the extension index, -1 when no folder has the word, or the first error. The cache is
// searched in all folders before any folder is listed.
Result<int> lookup(std::string_view dir, std::string_view word)
{
    for (std::string_view folder : GAME_DIRECTORIES) {
        auto found = findCached(folder, dir, word);
        if (!found || *found >= 0)
            return found;
    }
    for (std::string_view folder : GAME_DIRECTORIES) {
        auto folder_len = buildPath({folder, "/sound/", dir});
        if (!folder_len)
            return fail(folder_len.error());
        if (auto listed = listFolder(*folder_len); !listed) {
            if (listed.error() == Error::FileNotFound)
                continue;  // a missing folder is no failure
            return fail(listed.error());
        }
        auto found = findCached(folder, dir, word);
        if (!found || *found >= 0)
            return found;
    }
    return -1;
}

}  // namespace

// Lower-cases ASCII letters only; bytes of 0x80 and above stay as they are. A 64-byte name is
// lowered, while a 65-byte name comes back as the caller's own view.
std::string_view lowerName(std::string_view name, char* out)
{
    if (name.size() > kMaxLoweredName)
        return name;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out[name.size()] = '\0';
    return {out, name.size()};
}

// Allocates the buffers, reserves the set and patches the call sites, in that order; any failure
// returns before initialized is set.
Result<> init(uintptr_t client_base)
{
    if (initialized)
        return {};
    path_buf = static_cast<char*>(cache_arena.alloc(kMaxPath, 1));
    lowered_buf = static_cast<char*>(cache_arena.alloc(kMaxLoweredName + 1, 1));
    lowered_buf2 = static_cast<char*>(cache_arena.alloc(kMaxLoweredName + 1, 1));
#if defined(_WIN32)
    wide_path_buf = static_cast<wchar_t*>(cache_arena.alloc(kMaxPath * sizeof(wchar_t), alignof(wchar_t)));
    if (!wide_path_buf)
        return fail(Error::OutOfMemory);
#endif
    if (!path_buf || !lowered_buf || !lowered_buf2)
        return fail(Error::OutOfMemory);
    lowered_buf[kMaxLoweredName] = '\0';
    lowered_buf2[kMaxLoweredName] = '\0';
    if (auto r = file_cache.reserve(kReservedEntries); !r) {
        sven::conPrintf("Failed to reserve entries in sound cache arena with {}\n", fmt::ErrorValue{r.error()});
        return r;
    }
    const void* handler = reinterpret_cast<const void*>(&hk_findWordAudioFile);
#if defined(_WIN32)
    // Each listed call site on Windows is pointed at the hook; other systems patch only the first
    // entry.
    for (size_t i = 0; i < std::size(offsets::find_word_audio_file_sites); ++i) {
        if (auto r = hook::relCall(client_base + offsets::find_word_audio_file_sites[i], handler); !r) {
            sven::conPrintf("Failed to hook CClient_SoundEngine::findWordAudioFile #{} with {}\n", i + 1,
                fmt::ErrorValue{r.error()});
            return r;
        }
    }
#else
    if (auto r = hook::relCall(client_base + offsets::find_word_audio_file_sites[0], handler); !r) {
        sven::conPrintf("Failed to hook CClient_SoundEngine::findWordAudioFile with {}\n", fmt::ErrorValue{r.error()});
        return r;
    }
#endif
    initialized = true;
    return {};
}

void deinit()
{
    if (!initialized)
        return;
    // The set is emptied before the arena goes, so it never points into freed memory. Destroying
    // the arena and constructing it again in place leaves a fresh, empty arena for a later init.
    file_cache.forget();
    path_buf = lowered_buf = lowered_buf2 = nullptr;
#if defined(_WIN32)
    wide_path_buf = nullptr;
#endif
    cache_arena.~Arena();
    new (&cache_arena) Arena();
    initialized = false;
}

VFUNC_HOOK bool hk_findWordAudioFile(
    void*, const char* sound_dir, const char* file_name, char* ext, uint32_t ext_len) noexcept
{
    // The word view points into lowered_buf unless the name is longer than kMaxLoweredName.
    std::string_view word = lowerName(file_name, lowered_buf);
    auto found = lookup(sound_dir, word);
    // A failed search is logged and reported as not found.
    if (!found) {
        sven::conPrintf("findWordAudioFile: failed to look for file {} with {}\n", file_name, found.error());
        return false;
    }
    if (*found < 0)
        return false;
    if (ext_len > 0) {
        std::string_view e = POSSIBLE_EXTENSIONS[*found];
        // The extension is cut to fit ext with its NUL. For example, ".flac" with ext_len 4 gives
        // n = 3 and ".fl". An ext_len of 0 writes nothing.
        size_t n = e.size() < ext_len - 1 ? e.size() : ext_len - 1;
        std::memcpy(ext, e.data(), n);
        ext[n] = '\0';
    }
    return true;
}

}  // namespace sound
