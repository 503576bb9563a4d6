/*
 * Builds a ZIP archive in a memory buffer through libzip and copies the result out. The loop over
 * the members only registers them; zip_close reads their bytes and writes the archive into the
 * buffer, from which read_source then fetches it. The first failure puts its sentence in *why and
 * ends the building.
 */
#include "util/zip_archive.h"

#include <zip.h>

#include <ctime>

namespace {

bool fail(const char *doing, zip_error_t *error, std::string *why)
{
    *why = std::string("cannot make the ZIP archive: ") + doing + ": " + zip_error_strerror(error);
    return false;
}

// Reads the whole of SOURCE, a buffer that an archive was written into.
bool read_source(zip_source_t *source, std::string *out, std::string *why)
{
    zip_stat_t st;
    zip_stat_init(&st);
    // libzip marks in valid which fields it has filled, so the size counts only when its flag is
    // set.
    if (zip_source_stat(source, &st) < 0 || !(st.valid & ZIP_STAT_SIZE))
        return fail("size", zip_source_error(source), why);
    if (zip_source_open(source) < 0)
        return fail("open", zip_source_error(source), why);
    out->assign(size_t(st.size), '\0');
    zip_int64_t got = zip_source_read(source, &(*out)[0], st.size);
    bool whole = got == zip_int64_t(st.size);
    if (!whole)
        fail("read", zip_source_error(source), why);
    zip_source_close(source);
    return whole;
}

}  // namespace

bool zip_archive_bytes(const std::vector<zip_member> &members, std::string *out, std::string *why)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        return fail("buffer", &error, why);
    zip_source_keep(buffer);  // stays ours after zip_close, to be read back
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        return fail("open", &error, why);
    }
    time_t now = time(nullptr);
    bool ok = true;
    for (const zip_member &m : members) {
        // The member's bytes stay in MEMBERS until zip_close has read them.
        zip_source_t *text = zip_source_buffer(archive, m.bytes.data(), m.bytes.size(), 0);
        zip_int64_t index = text ? zip_file_add(archive, m.name.c_str(), text, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // A successful add hands the source over to the archive; after a failed one it is
            // still ours to free.
            if (text)
                zip_source_free(text);
            ok = fail(m.name.c_str(), zip_get_error(archive), why);
            break;
        }
        if (zip_file_set_mtime(archive, zip_uint64_t(index), now, 0) < 0) {
            ok = fail(m.name.c_str(), zip_get_error(archive), why);
            break;
        }
    }
    if (!ok) {
        zip_discard(archive);
    } else if (zip_close(archive) < 0) {
        ok = fail("close", zip_get_error(archive), why);
        // A failed zip_close leaves the archive open, so it must still be discarded, but only
        // after its error has been read, since the error lives in the archive.
        zip_discard(archive);
    }
    ok = ok && read_source(buffer, out, why);
    // Gives up the reference taken with zip_source_keep, once the bytes have been copied to *out.
    zip_source_free(buffer);
    return ok;
}
