// The live view's server and session without a meter: samples handed in as
// the sampling loop hands them, requests over loopback sockets.
#include "chemistry/chemistry.h"
#include "meter_sim/meter_model.h"
#include "web/control_token.h"
#include "util/json_text.h"
#include "web/live_session.h"
#include "web/web_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The fixture hands this to the server. The cases that must be refused are built from it: zeros of
// the same length, or the token with one character more.
const std::string TOKEN = "0123456789abcdef0123456789abcdef";
const std::string HEADER = "sample,ph\n";

// The number that follows the first KEY in TEXT, NaN when there is none.
double number_after(const std::string &text, const std::string &key)
{
    // strtod stops at the first character that is not part of the number, so the JSON after it
    // needs no parsing: "seq": followed by 3,"status" reads as 3.
    size_t at = text.find(key);
    return at == std::string::npos ? NAN : strtod(text.c_str() + at + key.size(), nullptr);
}

taken_sample reading(double seconds, double ph, double mv = -120.0, double celsius = 22.0)
{
    char row[64];
    snprintf(row, sizeof row, "%g,%g\n", seconds, ph);
    return {"2026-12-24T10:00:00.000+00:00", seconds, ph, mv, celsius, row, NAN, monotonic_seconds()};
}

// --- text and token -------------------------------------------------------

TEST(ControlToken, ComesFromTheKernelAsHexAndMatchesOnlyItself)
{
    std::string why;
    std::string a = new_control_token(&why), b = new_control_token(&why);
    // Two hex digits a byte. The check is fatal because the cases below cut the last character off
    // this token.
    ASSERT_EQ(a.size(), 2 * CONTROL_TOKEN_BYTES) << why;
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    // Near misses: a comparison that stopped at the shorter length would accept the token cut by
    // one character, the one with a 0 added, and the empty one.
    struct { std::string given; bool matches; } cases[] = {
        {a, true}, {b, false}, {a.substr(0, a.size() - 1), false}, {a + "0", false},
        {"", false}, {std::string(a.size(), '0'), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(token_matches(a, c.given), c.matches) << c.given;
    // An empty expected token matches nothing, not even an empty one, so a token that was never
    // set does not open the controls.
    EXPECT_FALSE(token_matches("", ""));
}

// --- the session ------------------------------------------------------------

TEST(LiveSession, NumbersSamplesFromOneAndSaysWhichGaveNoValue)
{
    live_session session(HEADER, 1.0);
    EXPECT_EQ(session.latest_json(), "null");
    // A sample without a pH counts as "no value"; one with a pH but without its potential is
    // "incomplete". Both still take a number and a CSV row.
    struct { taken_sample s; const char *status; } cases[] = {
        {reading(0, 7.01), "ok"},
        {reading(1, NAN, NAN, NAN), "no value"},
        {reading(2, 7.02, NAN, 22.0), "incomplete"},
    };
    uint64_t seq = 0;
    for (const auto &c : cases) {
        // The expected number advances inside the check, so the searches below use the number this
        // sample was given.
        EXPECT_EQ(session.add(c.s), ++seq);
        EXPECT_STREQ(sample_status(c.s), c.status);
        EXPECT_NE(session.latest_json().find("\"seq\":" + std::to_string(seq) + ","), std::string::npos);
        EXPECT_NE(session.latest_json().find(std::string("\"status\":\"") + c.status + "\""), std::string::npos);
    }
    EXPECT_NE(session.latest_json().find("\"mv\":null"), std::string::npos);
    EXPECT_EQ(session.csv(), HEADER + cases[0].s.csv_row + cases[1].s.csv_row + cases[2].s.csv_row);
}

TEST(LiveSession, AfterGivesEverySampleNotYetSeenInOrder)
{
    live_session session(HEADER, 1.0);
    for (int i = 0; i < 5; i++)
        session.add(reading(i, 7.0 + i / 100.0));
    bool closed = true;
    std::vector<stream_event> events = session.after(2, 0, &closed);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_FALSE(closed);
    for (size_t i = 0; i < events.size(); i++)
        EXPECT_EQ(events[i].seq, 3 + i);
    EXPECT_TRUE(session.after(5, 0, &closed).empty());
    session.close();
    EXPECT_TRUE(session.after(5, 60000, &closed).empty());  // answers at once once closed
    EXPECT_TRUE(closed);
}

// The volume of each sample at a rate: rate x time since the titration's
// first reading, ending past max_ml; by hand, only the first sample after
// each volume entered is a reading. What add() tells of each sample (the
// titration's number, whether it runs on, whether the sample is a reading
// and at what volume) follows the same.
TEST(LiveSession, TitrationReadingsAtARateAndByHand)
{
    live_session session(HEADER, 1.0);
    struct told {
        uint64_t titration;
        bool running, reading;
        double ml;
    };
    std::vector<told> steps;
    auto add = [&session, &steps](double t, double ph) {
        titration_step step;
        session.add(reading(t, ph), &step);
        steps.push_back({step.titration, step.running, step.reading, step.ml});
    };
    add(0, 3.0);
    titration_request rate;
    rate.mode = titration_mode::at_rate;
    rate.rate_ml_per_minute = 6.0;
    rate.max_ml = 0.35;
    EXPECT_EQ(session.start_titration(rate).status, 200);
    EXPECT_EQ(session.start_titration(rate).status, 409);
    EXPECT_EQ(session.record_volume(1.0).status, 409);
    for (double t : {10.0, 11.0, 12.0, 13.0, 14.0})
        add(t, 3.0 + t / 10.0);
    std::string state = session.state_json();
    EXPECT_NE(state.find("\"running\":false"), std::string::npos) << state;
    EXPECT_NE(state.find("\"points\":[[0,4],[0.1,4.1],[0.2,4.2],[0.3,4.3]]"), std::string::npos) << state;
    EXPECT_EQ(session.stop_titration().status, 409);

    titration_request hand;
    EXPECT_EQ(session.start_titration(hand).status, 200);
    add(20, 3.0);   // before any titrant
    add(21, 3.1);   // no volume entered: no reading
    EXPECT_EQ(session.record_volume(2.5).status, 200);
    add(22, 3.5);
    add(23, 3.6);
    EXPECT_EQ(session.stop_titration().status, 200);
    add(24, 3.7);
    state = session.state_json();
    EXPECT_NE(state.find("\"points\":[[0,3],[2.5,3.5]]"), std::string::npos) << state;
    std::string csv = session.titration_csv();
    EXPECT_EQ(csv.substr(0, strlen(TITRATION_CSV_HEADER)), TITRATION_CSV_HEADER);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;

    const told expected[] = {
        {0, false, false, NAN},                                          // before any titration
        {1, true, true, 0.0}, {1, true, true, 0.1}, {1, true, true, 0.2}, {1, true, true, 0.3},
        {1, false, false, NAN},                                          // past max_ml: it ends
        {2, true, true, 0.0}, {2, true, false, NAN}, {2, true, true, 2.5}, {2, true, false, NAN},
        {2, false, false, NAN},                                          // stopped
    };
    ASSERT_EQ(steps.size(), std::size(expected));
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].titration, expected[i].titration);
        EXPECT_EQ(steps[i].running, expected[i].running);
        EXPECT_EQ(steps[i].reading, expected[i].reading);
        if (std::isnan(expected[i].ml))
            EXPECT_TRUE(std::isnan(steps[i].ml)) << steps[i].ml;
        else
            EXPECT_NEAR(steps[i].ml, expected[i].ml, 1e-9);
    }
}

// By hand, a volume is the burette's total by the rule of titrate's prompt,
// and its reading is the first sample that began after it was entered; a
// volume entered before that reading is refused, never dropped.
TEST(LiveSession, ByHandAVolumeWaitsForItsOwnReading)
{
    live_session session(HEADER, 1.0, 25.0);
    ASSERT_EQ(session.start_titration(titration_request{}).status, 200);
    session.add(reading(0, 3.0));  // before any titrant
    taken_sample under_way = reading(1, 3.1);  // began before 1 mL was entered
    struct { double ml; int status; const char *says; } cases[] = {
        {1.0, 200, ""},
        {2.0, 409, "the reading at 1.00 mL is not taken yet: enter the next volume once it is"},
    };
    for (const auto &c : cases) {
        control_answer answer = session.record_volume(c.ml);
        EXPECT_EQ(answer.status, c.status) << c.ml;
        EXPECT_NE(answer.json.find(c.says), std::string::npos) << answer.json;
    }
    titration_step step;
    session.add(under_way, &step);
    EXPECT_FALSE(step.reading);
    session.add(reading(2, 3.5), &step);
    EXPECT_TRUE(step.reading);
    EXPECT_EQ(step.ml, 1.0);
    struct { double ml; int status; const char *says; } after[] = {
        {0.5, 400, "0.50 mL is less than the 1.00 mL added so far: the volume added in all, please"},
        {25.5, 400, "25.50 mL is more than the burette's 25.00 mL (--burette-ml)"},
        {1.0, 200, ""},  // the same total again: a second reading there
    };
    for (const auto &c : after) {
        control_answer answer = session.record_volume(c.ml);
        EXPECT_EQ(answer.status, c.status) << c.ml;
        EXPECT_NE(answer.json.find(c.says), std::string::npos) << answer.json;
    }
    session.add(reading(3, 3.6));
    std::string state = session.state_json();
    EXPECT_NE(state.find("\"points\":[[0,3],[1,3.5],[1,3.6]]"), std::string::npos) << state;
}

// What the burette box and titrate's prompt take, the same text by the
// same rule.
TEST(BuretteEntry, TakesADecimalPointOrCommaAndNothingElse)
{
    struct { std::string typed; answer_kind kind; double ml; } cases[] = {
        {"3,5", answer_kind::volume, 3.5}, {" 12.25\n", answer_kind::volume, 12.25},
        {"4", answer_kind::volume, 4.0}, {",5", answer_kind::volume, 0.5},
        {"", answer_kind::step, NAN}, {"q", answer_kind::finish, NAN},
        {"1,2.3", answer_kind::unclear, NAN}, {"1e3", answer_kind::unclear, NAN},
        {"0x10", answer_kind::unclear, NAN}, {"-1", answer_kind::unclear, NAN},
        {",", answer_kind::unclear, NAN}, {std::string(300, '1'), answer_kind::too_long, NAN},
    };
    for (const auto &c : cases) {
        double ml = NAN;
        EXPECT_EQ(parse_burette_answer(c.typed, &ml), c.kind) << c.typed;
        if (c.kind == answer_kind::volume) {
            EXPECT_EQ(ml, c.ml) << c.typed;
        }
    }
}

// A strong acid titrated on the page: the simulated meter's model at
// 0.2 mL a sample finds its equivalence at 10 mL, and the concentration.
TEST(LiveSession, TitrationFindsTheEquivalencePoint)
{
    titration_setup acid;
    acid.acid_ml = 10.0;
    live_session session(HEADER, 1.0);
    titration_request rate;
    rate.mode = titration_mode::at_rate;
    // 12 mL a minute is 0.2 mL a second, so sample i, taken at i seconds, has 0.2 i mL, the volume
    // handed to the model below. The last, at 75 s, reaches 15 mL, well past the equivalence, so
    // the curve has both its sides.
    rate.rate_ml_per_minute = 12.0;
    rate.amounts = {10.0, 0.1};
    session.start_titration(rate);
    for (int i = 0; i <= 75; i++)
        session.add(reading(i, titration_ph(acid, 0.2 * i, 22.0)));
    session.stop_titration();
    std::string state = session.state_json();
    // These keys have a space after the colon, unlike "points" in the tests above, and the search
    // text must keep it. The empty list is ruled out before its first number is read.
    ASSERT_NE(state.find("\"equivalence_ml\": ["), std::string::npos) << state;
    EXPECT_EQ(state.find("\"equivalence_ml\": []"), std::string::npos) << state;
    EXPECT_NEAR(number_after(state, "\"equivalence_ml\": ["), 10.0, 0.1) << state;
    // 10 mL of titrant at 0.1 mol/L for a 10 mL sample gives 0.1 mol/L.
    EXPECT_NEAR(number_after(state, "\"analyte_molar\": "), 0.1, 0.002) << state;
    EXPECT_NE(state.find("Equivalence point"), std::string::npos);
}

TEST(LiveSession, LabelKeepsHostileTextExactlyAndShowsItAsJsonText)
{
    live_session session(HEADER, 1.0);
    std::string name = "<script>alert(1)</script>\"'); DROP TABLE x;--", note = "line\nnext \xff";
    session.set_label(name, note);
    std::string state = session.state_json();
    // The name is compared with what json_string makes of it, the note with text written out by
    // hand, so the escaping is also checked apart from the function that does it.
    EXPECT_NE(state.find("\"name\":" + json_string(name)), std::string::npos) << state;
    EXPECT_NE(state.find("\"note\":\"line\\u000anext \\ufffd\""), std::string::npos) << state;
}

// --- the server ---------------------------------------------------------------

// A connection from FROM, an address of the loopback network (127.x.y.z),
// so that a test can be many clients.
int connect_to(int port, const char *from = "127.0.0.1", int read_timeout_s = 20)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // A bound on every read, so that a fault fails the test instead of hanging it.
    timeval guard{read_timeout_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until UNTIL shows in what came, or the peer closes.
std::string read_until(int fd, const std::string &until)
{
    std::string got;
    char buffer[4096];
    while (got.find(until) == std::string::npos) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // A timeout ends the loop as well as a close, so the result may lack UNTIL, and callers
        // have to check what they got. It may also run on past UNTIL, by whatever came in the same
        // read.
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

std::string ask(int port, const std::string &request)
{
    int fd = connect_to(port);
    if (fd < 0)
        return "";
    // MSG_NOSIGNAL turns a write to a connection the server has closed into an error; without it
    // SIGPIPE would end the whole test program.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // A text no answer contains, so the read lasts until the server closes. That is why get() and
    // post() ask for Connection: close; otherwise a kept connection would hold each request until
    // the receive timeout.
    std::string answer = read_until(fd, "\n\n\n\n never");
    close(fd);
    return answer;
}

int status_of(const std::string &answer)
{
    // In "HTTP/1.1 200 OK" the status starts at offset 9. An empty answer, as from a failed
    // connection, gives -1, which no case expects.
    return answer.size() > 12 && answer.compare(0, 5, "HTTP/") == 0 ? std::stoi(answer.substr(9, 3)) : -1;
}

std::string get(const std::string &path, const std::string &headers = "")
{
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers + "\r\n";
}

std::string post(const std::string &path, const std::string &body, const std::string &token)
{
    return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
           (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

class Server : public ::testing::Test {
protected:
    // The session is declared before the server that uses it: members are destroyed in reverse
    // order, so the server goes first. Each test gets a fresh fixture, so samples are numbered
    // from 1 again.
    live_session session{HEADER, 1.0};
    web_server server{session, TOKEN};
    int port = 0;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(server.load_page(VANTREL_PAGE_DIR, CHART_JS_PATH, &why)) << why;
        // Port 0 lets the system pick a free port, which is known only after the bind; hence bind,
        // then port(), then start().
        ASSERT_TRUE(server.bind({"127.0.0.1", 0}, &why)) << why;
        port = server.port();
        server.start();
    }
};

TEST_F(Server, AnswersEachRequestWithItsStatusAndKeepsServing)
{
    session.add(reading(0, 7.0));
    std::string big(MAX_BODY_BYTES + 1, 'x');
    struct { std::string request; int status; } cases[] = {
        {get("/"), 200},
        {get("/main.js"), 200},
        {get("/lib/chart.min.js"), 200},
        {get("/api/latest"), 200},
        {get("/api/session"), 200},
        {get("/download/session.csv"), 200},
        {get("/download/titration.csv"), 404},
        {get("/no-such-page"), 404},
        {get("/index.html/../../../etc/passwd"), 404},
        {get("/../../etc/passwd"), 404},
        {get("/%2e%2e/%2e%2e/etc/passwd"), 404},
        {get("/lib/..%2f..%2f..%2fetc%2fpasswd"), 404},
        {get("/lib/chart.js"), 404},
        {get("/api/events", "Last-Event-ID: twelve\r\n"), 400},
        {"NONSENSE\r\n\r\n", 400},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 414},
        {post("/api/label", "name=" + big, TOKEN), 413},
        {post("/api/titration/stop", "", ""), 403},
        {post("/api/titration/stop", "", std::string(TOKEN.size(), '0')), 403},
        {post("/api/titration/stop", "", TOKEN + "0"), 403},
        {post("/api/titration/start", "mode=hand", "Bearer " + TOKEN), 403},
        {post("/api/titration/start", "mode=sideways", TOKEN), 400},
        {post("/api/titration/start", "mode=rate", TOKEN), 400},
        {post("/api/titration/start", "mode=rate&rate=nan", TOKEN), 400},
        {post("/api/titration/start", "mode=rate&rate=2&sample_ml=-1", TOKEN), 400},
        {post("/api/titration/stop", "", TOKEN), 409},
        // No body, no length: a request without a body, answered at once.
        {"POST /api/titration/stop HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nAuthorization: Bearer " +
             TOKEN + "\r\n\r\n",
         409},
        {post("/api/titration/start", "mode=hand", TOKEN), 200},
        {post("/api/titration/volume", "ml=abc", TOKEN), 400},
        {post("/api/titration/volume", "ml=1e3", TOKEN), 400},
        {post("/api/titration/volume", "ml=", TOKEN), 400},
        {post("/api/titration/volume", "ml=1%2C5", TOKEN), 409},  // the first reading is not taken yet
        {post("/api/titration/stop", "", TOKEN), 200},
        {get("/download/titration.csv"), 200},
        {post("/api/label", "name=a&note=" + std::string(MAX_NOTE_BYTES + 1, 'n'), TOKEN), 413},
        {post("/api/label", "name=%3Cb%3E&note=n", TOKEN), 200},
    };
    for (const auto &c : cases)
        EXPECT_EQ(status_of(ask(port, c.request)), c.status) << c.request.substr(0, 80);
    EXPECT_EQ(status_of(ask(port, get("/api/latest"))), 200);
}

TEST_F(Server, PageFilesAndDownloadsHaveTheirTypes)
{
    struct { std::string path, type; } cases[] = {
        {"/", "text/html"}, {"/style.css", "text/css"}, {"/curve.js", "text/javascript"},
        {"/api/latest", "application/json"}, {"/download/session.csv", "text/csv"},
    };
    for (const auto &c : cases) {
        std::string answer = ask(port, get(c.path));
        EXPECT_NE(answer.find("Content-Type: " + c.type), std::string::npos) << c.path;
        // Page files must carry the policy, and data and downloads must not: the check compares
        // both ways.
        bool page = c.path.compare(0, 5, "/api/") != 0 && c.path.compare(0, 10, "/download/") != 0;
        EXPECT_EQ(answer.find("Content-Security-Policy: default-src 'self';") != std::string::npos, page) << c.path;
    }
    session.add(reading(0, 7.5));
    std::string csv = ask(port, get("/download/session.csv"));
    // The blank line before HEADER shows that the body begins with it.
    EXPECT_NE(csv.find("\r\n\r\n" + HEADER + "0,7.5\n"), std::string::npos) << csv;
}

// Reconnecting with Last-Event-ID gives the samples after it, in order,
// then the new ones as they come.
TEST_F(Server, EventsResumeAfterTheLastIdSeen)
{
    for (int i = 0; i < 5; i++)
        session.add(reading(i, 7.0));
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    std::string request = get("/api/events", "Last-Event-ID: 2\r\n");
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // An event stream stays open, so the read stops at a marker, not at the close. Sample 6 is
    // added only once 5 has arrived, so 3 to 5 come from the backlog and 6 comes live.
    std::string got = read_until(fd, "id: 5\n");
    session.add(reading(5, 7.1));
    got += read_until(fd, "id: 6\n");
    close(fd);
    EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos);
    // Each event: its id, then its data with the same seq.
    std::vector<long> ids;
    // The line end before "id: " keeps the search to the start of a line, so the same text inside
    // an event's data is not counted.
    for (size_t at = got.find("\nid: "); at != std::string::npos; at = got.find("\nid: ", at + 1)) {
        long id = static_cast<long>(number_after(got.substr(at), "id: "));
        size_t data = got.find("\ndata: {", at);
        ASSERT_NE(data, std::string::npos) << got;
        EXPECT_EQ(static_cast<long>(number_after(got.substr(data), "\"seq\":")), id) << got;
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<long>{3, 4, 5, 6})) << got;
}

// Viewers that vanish mid-stream free their place: more of them than the
// server holds at once, then one more viewer still gets its stream.
TEST_F(Server, ViewersThatVanishCostNothing)
{
    session.add(reading(0, 7.0));
    {
        std::vector<int> viewers;
        for (int i = 0; i < MAX_VIEWERS; i++) {
            int fd = connect_to(port, ("127.0.1." + std::to_string(i + 1)).c_str());
            ASSERT_GE(fd, 0);
            std::string request = get("/api/events");
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            std::string greeting = read_until(fd, "retry:");
            ASSERT_NE(greeting.find("retry:"), std::string::npos) << i << greeting;
            viewers.push_back(fd);
        }
        EXPECT_EQ(status_of(ask(port, get("/api/events"))), 503);
        for (int fd : viewers) {
            linger abrupt{1, 0};  // a reset, as from a browser tab killed
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
            close(fd);
        }
        // Each sample makes every stream write, and a write to a viewer
        // gone ends its stream.
        int fd = -1;
        std::string answer;
        for (int sample = 0; sample < 20 && answer.find(" 200 ") == std::string::npos; sample++) {
            session.add(reading(sample + 1, 7.0));
            if (fd >= 0)
                close(fd);
            fd = connect_to(port);
            std::string request = get("/api/events");
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            answer = read_until(fd, "\r\n\r\n");
        }
        close(fd);
        EXPECT_NE(answer.find(" 200 "), std::string::npos) << answer;
    }
}

// Only this machine's names and addresses: a page of another site whose
// name was pointed here (DNS rebinding) reads nothing.
TEST_F(Server, AnswersOnlyToTheMachinesOwnNames)
{
    char name[256] = "";
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    std::string at = "127.0.0.1:" + std::to_string(port);
    struct { std::string host; int status; } cases[] = {
        {"Host: " + at, 200}, {"Host: LOCALHOST:" + std::to_string(port), 200}, {"Host: [::1]", 200},
        {std::string("Host: ") + name, 200}, {"Host: localhost.", 200},
        {"Host: attacker.example", 421}, {"Host: 127.0.0.1.attacker.example", 421},
        {"Host: localhost@attacker.example", 421}, {"", 421},
    };
    for (const auto &c : cases) {
        std::string request = "GET /api/latest HTTP/1.1\r\nConnection: close\r\n" + c.host + (c.host.empty() ? "" : "\r\n") + "\r\n";
        EXPECT_EQ(status_of(ask(port, request)), c.status) << c.host;
    }
    EXPECT_EQ(status_of(ask(port, get("/"))), 200);
}

// 200 clients that send their heads slowly and 500 event streams, all at
// once, from addresses of their own: the streams past the limit get 503
// at once, and a new viewer gets the page and the latest sample; a client
// that sends a byte of its head now and then is cut off at the head's
// deadline; one address holds a bounded number of connections.
TEST_F(Server, SlowClientsAndStreamsLeaveANewViewerItsPage)
{
    session.add(reading(0, 7.0));
    int trickling = connect_to(port, "127.0.2.1", HEAD_DEADLINE_S + 5);
    ASSERT_GE(trickling, 0);
    send(trickling, "GET / HT", 8, MSG_NOSIGNAL);
    std::vector<int> held;
    for (int i = 0; i < 200; i++) {
        int fd = connect_to(port, ("127.0.3." + std::to_string(i + 1)).c_str());
        ASSERT_GE(fd, 0) << i;
        send(fd, "GET / HTTP/1.1\r\nHo", 18, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    std::vector<int> streams;
    for (int i = 0; i < 500; i++) {
        int fd = connect_to(port, ("127.0." + std::to_string(4 + i / 250) + "." + std::to_string(i % 250 + 1)).c_str(), 5);
        ASSERT_GE(fd, 0) << i;
        std::string request = "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        streams.push_back(fd);
    }
    // Within 2 s: the page and the latest sample, each whole.
    for (const char *path : {"/", "/api/latest"}) {
        int viewer = connect_to(port, "127.0.0.1", 2);
        ASSERT_GE(viewer, 0);
        std::string request = get(path);
        send(viewer, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer = read_until(viewer, "\n\n\n\n never");
        close(viewer);
        EXPECT_EQ(status_of(answer), 200) << path << answer.substr(0, 200);
        EXPECT_NE(answer.find(path[1] == '\0' ? "</html>" : "\"seq\":1"), std::string::npos) << path;
    }
    int served = 0, refused = 0;
    for (int fd : streams) {
        std::string answer = read_until(fd, "\r\n\r\n");
        int status = status_of(answer);
        served += status == 200;
        if (status == 503) {
            refused++;
            EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
        }
        close(fd);
    }
    EXPECT_EQ(served, MAX_VIEWERS);
    EXPECT_EQ(refused, 500 - MAX_VIEWERS);
    for (int fd : held)
        close(fd);

    // The server's threads take up accepted connections in no set order,
    // so of one more than the cap from one address, one is refused at once,
    // whichever it is; the others wait for their heads.
    std::vector<pollfd> one_client;
    for (int i = 0; i <= MAX_CONNECTIONS_PER_CLIENT; i++)
        one_client.push_back({connect_to(port, "127.0.5.1", 5), POLLIN, 0});
    int answered = 0;
    std::string answer;
    if (poll(one_client.data(), one_client.size(), (HEAD_DEADLINE_S - 1) * 1000) > 0)
        for (const pollfd &p : one_client)
            if (p.revents & POLLIN) {
                answered++;
                answer = read_until(p.fd, "\r\n\r\n");
            }
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(status_of(answer), 503) << answer;
    for (const pollfd &p : one_client)
        close(p.fd);

    // A byte a second: still cut off at the head's deadline.
    std::string got;
    for (int i = 0; i <= HEAD_DEADLINE_S + 3 && got.empty(); i++) {
        send(trickling, "T", 1, MSG_NOSIGNAL);
        timeval second{1, 0};
        setsockopt(trickling, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
        got = read_until(trickling, "\r\n\r\n");
    }
    close(trickling);
    EXPECT_EQ(status_of(got), 408) << got;
}

}  // namespace
