// The publisher's parts that need no broker: the broker URL, names and
// messages of a bench, the credentials file, the in-memory queue, and what
// the class view takes from the broker.
#include "mqtt/broker_url.h"
#include "mqtt/class_view.h"
#include "mqtt/credentials.h"
#include "mqtt/outbox.h"
#include "mqtt/topics.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct url_case {
    const char *text;
    const char *host;   // null: refused
    int port;
    bool tls;
    const char *refusal;
};

const url_case URL_CASES[] = {
    {"mqtt://teacher-pc", "teacher-pc", 1883, false, nullptr},
    {"mqtt://192.168.1.10:1884", "192.168.1.10", 1884, false, nullptr},
    {"mqtts://broker.lab.example", "broker.lab.example", 8883, true, nullptr},
    {"mqtts://broker:1", "broker", 1, true, nullptr},
    {"mqtt://[::1]:1885", "::1", 1885, false, nullptr},
    {"mqtt://[fe80::1]", "fe80::1", 1883, false, nullptr},
    {"mqtt://host/", "host", 1883, false, nullptr},
    {"http://host", nullptr, 0, false, "does not begin with mqtt:// or mqtts://"},
    {"MQTT://host", nullptr, 0, false, "does not begin with mqtt:// or mqtts://"},
    {"mqtt://host:0", nullptr, 0, false, "no port from 1 to 65535"},
    {"mqtt://host:65536", nullptr, 0, false, "no port from 1 to 65535"},
    {"mqtt://host:018830", nullptr, 0, false, "no port from 1 to 65535"},
    {"mqtt://host:-1", nullptr, 0, false, "no port from 1 to 65535"},
    {"mqtt://host:1x", nullptr, 0, false, "no port from 1 to 65535"},
    {"mqtt://host:", nullptr, 0, false, "a colon but no port number"},
    {"mqtt://[::1]:", nullptr, 0, false, "a colon but no port number"},
    {"mqtt://", nullptr, 0, false, "names no host"},
    {"mqtt://:1883", nullptr, 0, false, "names no host"},
    {"mqtt://ho st", nullptr, 0, false, "names no host"},
    {"mqtt://host;rm", nullptr, 0, false, "names no host"},
    {"mqtt://host/vantrel", nullptr, 0, false, "has a path after the host"},
    {"mqtt://[::1", nullptr, 0, false, "does not close it"},
    {"mqtt://[host]", nullptr, 0, false, "no IPv6 address"},
    {"mqtt://[::1]1883", nullptr, 0, false, "text after the IPv6 address"},
};

TEST(BrokerUrl, EachCaseParsedOrRefusedWithItsReason)
{
    for (const url_case &c : URL_CASES) {
        SCOPED_TRACE(c.text);
        broker_url url;
        std::string why;
        bool parsed = parse_broker_url(c.text, &url, &why);
        ASSERT_EQ(parsed, c.host != nullptr) << why;
        if (parsed) {
            EXPECT_EQ(url.host, c.host);
            EXPECT_EQ(url.port, c.port);
            EXPECT_EQ(url.tls, c.tls);
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        }
    }
}

TEST(BrokerUrl, CredentialsInTheUrlAreRefusedWithoutRepeatingThem)
{
    broker_url url;
    std::string why;
    EXPECT_FALSE(parse_broker_url("mqtt://bench01:hunter2@teacher-pc", &url, &why));
    EXPECT_NE(why.find("--credentials FILE"), std::string::npos) << why;
    EXPECT_EQ(why.find("hunter2"), std::string::npos) << why;
}

TEST(BrokerUrl, ShownAsHostAndPort)
{
    EXPECT_EQ(show_broker({"teacher-pc", 1883, false}), "teacher-pc:1883");
    EXPECT_EQ(show_broker({"::1", 1885, false}), "[::1]:1885");
}

TEST(Names, LettersDigitsHyphenAndUnderscoreOnly)
{
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"bench01", true}, {"Lab_2-b", true}, {std::string(64, 'a'), true},
        {"", false}, {std::string(65, 'a'), false}, {"bench/01", false}, {"+", false},
        {"#", false}, {"bench 1", false}, {"b\xc3\xa9nch", false}, {"a.b", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(valid_name(c.name, "--bench", &why), c.valid);
        EXPECT_EQ(why.empty(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(why.rfind("--bench", 0), 0U) << why;
        }
    }
}

TEST(Topics, ReadingAndStateUnderLabAndBench)
{
    bench_topics t = topics_of("chem2", "bench07");
    EXPECT_EQ(t.reading, "vantrel/chem2/bench07/reading");
    EXPECT_EQ(t.state, "vantrel/chem2/bench07/state");
}

TEST(SampleJson, ValuesNullsAndStatus)
{
    published_sample all{"2026-12-24T10:42:27.123+01:00", 3, 7.012, -123, 22.5, true, true, true, "bench07",
                         "0123456789abcdef"};
    EXPECT_EQ(sample_json(all),
              "{\"time\":\"2026-12-24T10:42:27.123+01:00\",\"run\":\"0123456789abcdef\",\"seq\":3,\"ph\":7.012,\"mv\":-123,"
              "\"celsius\":22.5,\"status\":\"ok\",\"bench\":\"bench07\"}");
    published_sample some = all;
    some.has_mv = false;
    EXPECT_EQ(sample_json(some),
              "{\"time\":\"2026-12-24T10:42:27.123+01:00\",\"run\":\"0123456789abcdef\",\"seq\":3,\"ph\":7.012,\"mv\":null,"
              "\"celsius\":22.5,\"status\":\"incomplete\",\"bench\":\"bench07\"}");
    published_sample none = all;
    none.has_ph = none.has_mv = none.has_celsius = false;
    none.seq = 12345678901LL;
    EXPECT_EQ(sample_json(none),
              "{\"time\":\"2026-12-24T10:42:27.123+01:00\",\"run\":\"0123456789abcdef\",\"seq\":12345678901,\"ph\":null,\"mv\":null,"
              "\"celsius\":null,\"status\":\"no value\",\"bench\":\"bench07\"}");
}

// Every run its own identifier: sixteen hexadecimal digits, never the same
// twice.
TEST(SampleJson, EachRunHasAnIdentifierOfItsOwn)
{
    std::string first = new_run_id(), second = new_run_id();
    EXPECT_NE(first, second);
    for (const std::string &run : {first, second}) {
        ASSERT_EQ(run.size(), 16u) << run;
        EXPECT_EQ(run.find_first_not_of("0123456789abcdef"), std::string::npos) << run;
    }
}

// A folder of credentials files, removed after the test.
class CredentialsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.made());
        dir_ = temp_.path();
    }
    void TearDown() override { EXPECT_TRUE(temp_.remove()); }
    std::string write(const std::string &name, const std::string &text, mode_t mode)
    {
        std::string path = dir_ + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        chmod(path.c_str(), mode);
        return path;
    }
    temp_folder temp_{"vantrel-credentials"};
    std::string dir_;
};

TEST_F(CredentialsFile, ReadOrRefusedWithoutShowingThePassword)
{
    const struct {
        const char *name, *text;
        mode_t mode;
        const char *refusal;   // null: read as bench01 / s3cret pw
    } cases[] = {
        {"plain", "bench01\ns3cret pw\n", 0600, nullptr},
        {"crlf", "bench01\r\ns3cret pw\r\n", 0600, nullptr},
        {"no-final-newline", "bench01\ns3cret pw", 0400, nullptr},
        {"blank-lines-after", "bench01\ns3cret pw\n\n", 0600, nullptr},
        {"group-readable", "bench01\ns3cret pw\n", 0640, "chmod 600"},
        {"world-readable", "bench01\ns3cret pw\n", 0604, "chmod 600"},
        {"no-user", "\ns3cret pw\n", 0600, "no user name"},
        {"no-password", "bench01\n", 0600, "no password"},
        {"third-line", "bench01\ns3cret pw\nextra\n", 0600, "more than two lines"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write(c.name, c.text, c.mode);
        credentials got;
        std::string why;
        bool read = read_credentials(path, &got, &why);
        EXPECT_EQ(read, c.refusal == nullptr) << why;
        if (read) {
            EXPECT_EQ(got.user, "bench01");
            EXPECT_EQ(got.password, "s3cret pw");
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
        }
    }
}

TEST_F(CredentialsFile, NotAPlainFileOrMissingRefused)
{
    credentials got;
    std::string why;
    EXPECT_FALSE(read_credentials(dir_, &got, &why));
    EXPECT_NE(why.find("not a plain file"), std::string::npos) << why;
    EXPECT_FALSE(read_credentials(dir_ + "/absent", &got, &why));
    EXPECT_NE(why.find("cannot be opened"), std::string::npos) << why;
    // A FIFO without a writer: refused at once, never waited on.
    std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(read_credentials(fifo, &got, &why));
    EXPECT_NE(why.find("not a plain file"), std::string::npos) << why;
    std::string target = write("target", "bench01\npw\n", 0600);
    std::string link = dir_ + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(read_credentials(link, &got, &why));
}

TEST(MemoryQueue, KeepsOrderUntilSentAndRefusesPastItsLimit)
{
    memory_queue queue(3);
    std::string why;
    for (int64_t seq = 1; seq <= 3; seq++)
        EXPECT_EQ(queue.push("t", "m" + std::to_string(seq), seq, &why), queue_push::queued);
    EXPECT_EQ(queue.push("t", "m4", 4, &why), queue_push::full);
    std::vector<queued_message> oldest;
    ASSERT_TRUE(queue.oldest(2, &oldest, &why));
    ASSERT_EQ(oldest.size(), 2U);
    EXPECT_EQ(oldest[0].seq, 1);
    EXPECT_EQ(oldest[1].seq, 2);
    EXPECT_LT(oldest[0].id, oldest[1].id);
    // An acknowledgement out of order takes only its own message.
    ASSERT_TRUE(queue.mark_sent(oldest[1].id, &why));
    EXPECT_EQ(queue.push("t", "m5", 5, &why), queue_push::queued);
    ASSERT_TRUE(queue.oldest(10, &oldest, &why));
    std::vector<int64_t> seqs;
    for (const queued_message &m : oldest)
        seqs.push_back(m.seq);
    EXPECT_EQ(seqs, (std::vector<int64_t>{1, 3, 5}));
    int64_t waiting = 0;
    ASSERT_TRUE(queue.waiting(&waiting, &why));
    EXPECT_EQ(waiting, 3);
}

}  // namespace

namespace {

// What the class view takes from the broker: only a flat sample object,
// each key once, each value of its kind within what the meter can show,
// and its time ISO 8601. T below is a time as publish writes it.
#define T "\"time\":\"2026-12-24T10:42:27.123+01:00\""
TEST(ClassView, PayloadsTakenOnlyAsFlatSamples)
{
    const struct {
        const char *name, *payload;
        bool taken;
        int64_t seq;
        double ph;   // NaN: null
    } cases[] = {
        {"as publish writes it",
         "{" T ",\"run\":\"0123456789abcdef\",\"seq\":3,\"ph\":7.012,\"mv\":-123,\"celsius\":22.5,"
         "\"status\":\"ok\",\"bench\":\"bench07\"}",
         true, 3, 7.012},
        {"spaces and nulls", " { \"seq\" : 1 , " T " , \"ph\" : null } ", true, 1, NAN},
        {"exponent", "{\"seq\":2," T ",\"ph\":-1e-3}", true, 2, -0.001},
        {"the meter's lowest and highest", "{\"seq\":2," T ",\"ph\":-2,\"mv\":2000,\"celsius\":-10}", true, 2, -2},
        {"UTC", "{\"seq\":1,\"time\":\"2027-01-04T09:00:00Z\",\"ph\":16}", true, 1, 16},
        {"no fraction", "{\"seq\":1,\"time\":\"2028-02-29T23:59:59-05:30\",\"ph\":7}", true, 1, 7},
        {"no seq", "{" T ",\"ph\":7}", false, 0, 0},
        {"no time", "{\"seq\":1,\"ph\":7}", false, 0, 0},
        {"seq not whole", "{\"seq\":1.5," T "}", false, 0, 0},
        {"seq zero", "{\"seq\":0," T "}", false, 0, 0},
        {"ph as text", "{\"seq\":1," T ",\"ph\":\"7<script>\"}", false, 0, 0},
        {"time as number", "{\"seq\":1,\"time\":5}", false, 0, 0},
        {"run as number", "{\"seq\":1," T ",\"run\":5}", false, 0, 0},
        {"bench as number", "{\"seq\":1," T ",\"bench\":5}", false, 0, 0},
        {"unknown field", "{\"seq\":1," T ",\"html\":\"x\"}", false, 0, 0},
        {"nested object", "{\"seq\":1," T ",\"ph\":{\"a\":1}}", false, 0, 0},
        {"unicode escape", "{\"seq\":1," T ",\"status\":\"\\u006fk\"}", false, 0, 0},
        {"control character", "{\"seq\":1," T ",\"status\":\"o\nk\"}", false, 0, 0},
        {"status of its own", "{\"seq\":1," T ",\"status\":\"<b>fine</b>\"}", false, 0, 0},
        {"after the object", "{\"seq\":1," T "}x", false, 0, 0},
        {"not closed", "{\"seq\":1," T, false, 0, 0},
        {"infinite", "{\"seq\":1," T ",\"ph\":1e999}", false, 0, 0},
        {"empty", "", false, 0, 0},
        {"an array", "[1]", false, 0, 0},
        // Numbers as JSON writes them, within the meter's ranges.
        {"huge", "{\"seq\":1," T ",\"ph\":1e300}", false, 0, 0},
        {"hexadecimal", "{\"seq\":1," T ",\"ph\":0x10}", false, 0, 0},
        {"hexadecimal seq", "{\"seq\":0x10," T "}", false, 0, 0},
        {"leading zero", "{\"seq\":1," T ",\"ph\":07}", false, 0, 0},
        {"plus sign", "{\"seq\":1," T ",\"ph\":+7}", false, 0, 0},
        {"point without digits", "{\"seq\":1," T ",\"ph\":7.}", false, 0, 0},
        {"point first", "{\"seq\":1," T ",\"ph\":.5}", false, 0, 0},
        {"exponent without digits", "{\"seq\":1," T ",\"ph\":7e}", false, 0, 0},
        {"infinity word", "{\"seq\":1," T ",\"ph\":Infinity}", false, 0, 0},
        {"not a number word", "{\"seq\":1," T ",\"ph\":NaN}", false, 0, 0},
        {"pH below the meter's", "{\"seq\":1," T ",\"ph\":-2.01}", false, 0, 0},
        {"pH above the meter's", "{\"seq\":1," T ",\"ph\":16.5}", false, 0, 0},
        {"mV above the meter's", "{\"seq\":1," T ",\"mv\":2001}", false, 0, 0},
        {"°C above the meter's", "{\"seq\":1," T ",\"celsius\":500}", false, 0, 0},
        // Each key once.
        {"seq twice", "{\"seq\":1," T ",\"seq\":2}", false, 0, 0},
        {"pH twice", "{\"seq\":1," T ",\"ph\":7,\"ph\":4}", false, 0, 0},
        {"bench twice", "{\"seq\":1," T ",\"bench\":\"a\",\"bench\":\"b\"}", false, 0, 0},
        // ISO 8601 times, every field in its range.
        {"time as words", "{\"seq\":1,\"time\":\"yesterday\"}", false, 0, 0},
        {"time without offset", "{\"seq\":1,\"time\":\"2026-12-24T10:42:27.123\"}", false, 0, 0},
        {"time with a space", "{\"seq\":1,\"time\":\"2026-12-24 10:42:27Z\"}", false, 0, 0},
        {"month 13", "{\"seq\":1,\"time\":\"2026-13-24T10:42:27Z\"}", false, 0, 0},
        {"February 30", "{\"seq\":1,\"time\":\"2026-02-30T10:42:27Z\"}", false, 0, 0},
        {"February 29 of 2027", "{\"seq\":1,\"time\":\"2027-02-29T10:42:27Z\"}", false, 0, 0},
        {"hour 24", "{\"seq\":1,\"time\":\"2026-12-24T24:00:00Z\"}", false, 0, 0},
        {"offset without colon", "{\"seq\":1,\"time\":\"2026-12-24T10:42:27+0100\"}", false, 0, 0},
        {"empty fraction", "{\"seq\":1,\"time\":\"2026-12-24T10:42:27.Z\"}", false, 0, 0},
        {"markup after it", "{\"seq\":1,\"time\":\"2026-12-24T10:42:27Z<b>\"}", false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        class_sample s;
        ASSERT_EQ(parse_sample_payload(c.payload, &s), c.taken);
        if (!c.taken)
            continue;
        EXPECT_EQ(s.seq, c.seq);
        if (std::isnan(c.ph))
            EXPECT_TRUE(std::isnan(s.ph));
        else
            EXPECT_DOUBLE_EQ(s.ph, c.ph);
    }
    class_sample big;
    EXPECT_FALSE(parse_sample_payload("{\"seq\":1," T ",\"run\":\"" + std::string(5000, 'a') + "\"}", &big));
}

// A titration goes out whole and comes back the same; anything else on the
// titration topic is left out.
TEST(ClassView, TitrationTakenAsPublished)
{
    published_titration sent;
    sent.time = "2027-01-04T10:00:05.000+01:00";
    sent.run = "5f0c2a9e81d4b736";
    sent.seq = 3;
    sent.ml = 12.5;
    sent.points = {{0, 2.9}, {5, NAN}, {12.5, 8.25}};
    sent.equivalence_ml = {12.4};
    sent.equivalence_ph = {8.2};
    sent.words = "equivalence point\n\t1. 12.4 mL \"here\"";
    std::string payload = titration_json(sent);
    published_titration back;
    ASSERT_TRUE(parse_titration_payload(payload, &back));
    EXPECT_EQ(titration_json(back), payload);
    EXPECT_FALSE(back.finished);

    const std::string good = payload.substr(1, payload.size() - 2);  // its fields
    const struct {
        const char *name;
        std::string payload;
        bool taken;
    } cases[] = {
        {"finished", "{" + good.substr(0, good.find("\"state\"")) + "\"state\":\"finished\"" +
                         good.substr(good.find(",\"ml\"")) + "}", true},
        {"no points", "{\"seq\":1,\"state\":\"running\"}", false},
        {"no seq", "{\"points\":[],\"state\":\"running\"}", false},
        {"no state", "{\"seq\":1,\"points\":[]}", false},
        {"another state", "{\"seq\":1,\"points\":[],\"state\":\"<b>\"}", false},
        {"a point of three", "{\"seq\":1,\"points\":[[1,2,3]],\"state\":\"running\"}", false},
        {"a point as text", "{\"seq\":1,\"points\":[[1,\"7\"]],\"state\":\"running\"}", false},
        {"points unequal", "{\"seq\":1,\"points\":[],\"state\":\"running\",\"equivalence_ml\":[1]}", false},
        {"unknown field", "{\"seq\":1,\"points\":[],\"state\":\"running\",\"html\":\"x\"}", false},
        {"after the object", "{\"seq\":1,\"points\":[],\"state\":\"running\"}x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        published_titration t;
        EXPECT_EQ(parse_titration_payload(c.payload, &t), c.taken);
        if (c.taken) {
            EXPECT_TRUE(t.finished);
        }
    }
    std::string many = "{\"seq\":1,\"state\":\"running\",\"points\":[[0,1]";
    for (size_t i = 1; i <= TITRATION_MAX_POINTS; i++)
        many += ",[0,1]";
    published_titration t;
    EXPECT_FALSE(parse_titration_payload(many + "]}", &t));

    class_view_options options;
    options.lab = "chem";
    class_view view(options);
    view.take("vantrel/chem/bench02/titration", payload);
    view.take("vantrel/chem/bench03/titration", "{\"seq\":1}");
    EXPECT_EQ(view.json(), "{\"lab\":\"chem\",\"last\":1,\"broker\":\"gone\",\"max_benches\":100,\"left_out\":0,\"benches\":["
                           "{\"bench\":\"bench02\",\"state\":\"unknown\",\"samples\":[],\"titration\":" +
                               payload + "}]}");
}

TEST(ClassView, KeepsBenchesOfItsLabByTopic)
{
    class_view_options options;
    options.lab = "chem";
    class_view view(options);
    const char sample[] = "{\"seq\":1," T ",\"ph\":4,\"mv\":null,\"celsius\":21,\"status\":\"ok\"}";
    view.take("vantrel/chem/bench02/reading", sample);
    view.take("vantrel/chem/bench01/state", "offline");
    view.take("vantrel/chem/bench03/state", "finished");
    view.take("vantrel/other/bench03/reading", sample);      // another lab
    view.take("vantrel/chem/bench<1>/reading", sample);      // not a bench name
    view.take("vantrel/chem/bench04/reading/x", sample);     // not a bench's topic
    view.take("vantrel/chem/bench05/state", "gone");         // not a state
    view.take("vantrel/chem/bench06/reading", "{\"seq\":1}");  // not a sample
    EXPECT_EQ(view.json(),
              "{\"lab\":\"chem\",\"last\":3,\"broker\":\"gone\",\"max_benches\":100,\"left_out\":0,\"benches\":["
              "{\"bench\":\"bench01\",\"state\":\"offline\",\"samples\":[],\"titration\":null},"
              "{\"bench\":\"bench02\",\"state\":\"online\",\"samples\":[{" T ",\"seq\":1,"
              "\"ph\":4,\"mv\":null,\"celsius\":21,\"status\":\"ok\"}],\"titration\":null},"
              "{\"bench\":\"bench03\",\"state\":\"finished\",\"samples\":[],\"titration\":null}]}");
    bool closed = true;
    std::vector<stream_event> changes = view.after(1, 0, &closed);
    ASSERT_EQ(changes.size(), 2U);
    EXPECT_FALSE(closed);
    EXPECT_EQ(changes[0].json, "{\"bench\":\"bench01\",\"state\":\"offline\",\"sample\":null}");
    EXPECT_EQ(changes[1].json, "{\"bench\":\"bench03\",\"state\":\"finished\",\"sample\":null}");
}

// Past MAX_BENCHES a bench is counted, not kept: the benches kept are the
// first, each still takes its samples, and a name counts once however often
// it comes.
TEST(ClassView, KeepsAtMostItsBenchesAndCountsTheOthers)
{
    class_view view(class_view_options{});
    auto reading = [](int seq) { return "{\"seq\":" + std::to_string(seq) + "," T "}"; };
    auto topic = [](size_t n) { return "vantrel/lab/b" + std::to_string(100000 + n) + "/reading"; };
    for (size_t n = 0; n < class_view::MAX_BENCHES + 30; n++)
        view.take(topic(n), reading(1));
    for (size_t n = 0; n < class_view::MAX_BENCHES + 30; n++)
        view.take(topic(n), reading(2));
    std::string all = view.json();
    EXPECT_NE(all.find("\"max_benches\":100,\"left_out\":30,"), std::string::npos) << all.substr(0, 120);
    size_t tiles = 0;
    for (size_t at = all.find("\"bench\":"); at != std::string::npos; at = all.find("\"bench\":", at + 1))
        tiles++;
    EXPECT_EQ(tiles, class_view::MAX_BENCHES);
    EXPECT_NE(all.find("\"bench\":\"b" + std::to_string(100000 + class_view::MAX_BENCHES - 1) + "\""), std::string::npos);
    EXPECT_EQ(all.find("\"bench\":\"b" + std::to_string(100000 + class_view::MAX_BENCHES) + "\""), std::string::npos);
    EXPECT_NE(all.find("\"seq\":2"), std::string::npos);  // a bench kept takes its next sample
    // The first bench left out was a change of its own; the rest within the
    // second are in the snapshot.
    bool closed = false;
    std::vector<stream_event> changes = view.after(class_view::MAX_BENCHES, 0, &closed);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes[0].json, "{\"left_out\":1}");
}

// A viewer whose place in the stream is no longer kept is asked to reload,
// once, numbered as the last change; one whose place is kept gets what it
// missed.
TEST(ClassView, ViewerPastTheKeptChangesIsAskedToReload)
{
    class_view view(class_view_options{});
    const uint64_t sent = class_view::KEPT_CHANGES + 500;
    for (uint64_t seq = 1; seq <= sent; seq++)
        view.take("vantrel/lab/bench01/reading", "{\"seq\":" + std::to_string(seq) + "," T "}");
    ASSERT_EQ(view.last_seq(), sent);
    bool closed = false;
    const uint64_t oldest = sent - class_view::KEPT_CHANGES + 1;
    struct {
        uint64_t after;
        bool reload;
    } cases[] = {{0, true}, {1, true}, {oldest - 2, true}, {oldest - 1, false}, {sent - 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after);
        std::vector<stream_event> changes = view.after(c.after, 0, &closed);
        ASSERT_FALSE(changes.empty());
        if (c.reload) {
            ASSERT_EQ(changes.size(), 1U);
            EXPECT_EQ(changes[0].json, "{\"reload\":true}");
            EXPECT_EQ(changes[0].seq, sent);
        } else {
            EXPECT_EQ(changes.size(), sent - c.after);
            EXPECT_EQ(changes.front().seq, c.after + 1);
        }
    }
}
#undef T

}  // namespace
