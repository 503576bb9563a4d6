#include "class_server.h"

namespace {

// The class view's own files, beside those both views load.
const page_file CLASS_FILES[] = {
    {"/", "class.html"},
    {"/bench", "bench.html"},
    {"/class.js", "class.js"},
    {"/bench.js", "bench.js"},
    {"/titration_tile.js", "titration_tile.js"},
};

}  // namespace

class_server::class_server(const class_source &source)
    : view_server(CLASS_FILES, sizeof CLASS_FILES / sizeof CLASS_FILES[0]), source_(source)
{
}

void class_server::add_routes()
{
    http().Get("/api/class", [this](const httplib::Request &, httplib::Response &res) {
        answer_json(res, 200, source_.class_json());
    });
    host_.stream_route("/api/class/events", [this](const httplib::Request &req, httplib::Response &res) {
        stream_changes(req, res);
    });
}

// Server-sent events: every change the viewer has not had, as it comes.
void class_server::stream_changes(const httplib::Request &req, httplib::Response &res)
{
    uint64_t after = 0;
    if (!resume_point(req, source_.last_change(), &after))
        return answer_json(res, 400, "{\"error\": \"Last-Event-ID must be the number of a change\"}");
    host_.stream(res, after, [this](uint64_t from, int wait_ms, bool *closed) {
        return source_.changes_after(from, wait_ms, closed);
    });
}
