// Against a real TigerVNC Xvnc: the screen arrives with exact colours, VncAuth works with the
// right password and fails with the server's reason otherwise, a password left out of the
// request is asked through the question queue (again after a refusal, kept in a real keyring
// only once it worked), and the encodings the server chooses decode to the picture the server holds.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

#include "credentials/Keyring.h"
#include "credentials/SecretLink.h"
#include "fixtures/MissingPeer.h"
#include "fixtures/Xvnc.h"
#include "rfb/RfbClientMessages.h"
#include "rfb/RfbHandshake.h"
#include "rfb/RfbPng.h"
#include "rfb/RfbUpdate.h"
#include "rfb/VncPasswordAsk.h"
#include "rfb/VncSession.h"
#include "rfb/X11Copy.h"
#include "rfb/X11Picture.h"
#include "ssh/KeyringDaemon.h"

namespace {

using namespace remote::rfb;
using support::WorkerStatus;
using Pixel = std::array<std::uint8_t, 4>;

std::unique_ptr<test_support::XvncServer> start_xvnc(const test_support::XvncServer::Options& options) {
    std::string why;
    auto server = test_support::XvncServer::start(options, &why);
    if (!server) {
        ADD_FAILURE() << why;
    }
    return server;
}

/// The share of pixels equal to `colour`; the server may draw its cursor over a few.
double share_of(const RfbFramebuffer& fb, const Pixel& colour) {
    std::size_t equal = 0;
    for (std::uint32_t y = 0; y < fb.height(); ++y) {
        for (std::uint32_t x = 0; x < fb.width(); ++x) {
            equal += fb.read_pixel(x, y) == colour ? 1 : 0;
        }
    }
    return static_cast<double>(equal) / (static_cast<double>(fb.width()) * fb.height());
}

bool corners_are(const RfbFramebuffer& fb, const Pixel& colour) {
    const std::uint32_t w = fb.width() - 1u;
    const std::uint32_t h = fb.height() - 1u;
    return fb.read_pixel(0, 0) == colour && fb.read_pixel(w, 0) == colour && fb.read_pixel(0, h) == colour &&
           fb.read_pixel(w, h) == colour;
}

/// Takes frames until one shows `colour` in its corners and almost everywhere else.
std::optional<RfbFramebuffer> wait_for_colour(VncSession& session, const Pixel& colour) {
    std::optional<RfbFramebuffer> frame;
    test_support::wait_until(
        [&] {
            if (auto newer = session.take_newer_frame()) {
                frame = std::move(newer);
            }
            return frame && corners_are(*frame, colour) && share_of(*frame, colour) > 0.97;
        },
        std::chrono::seconds(15));
    return frame;
}

TEST(Xvnc, SolidRootArrivesAsExactRgba) {
    auto server = start_xvnc({});
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->set_root_colour("#3366cc"));
    // A server with security None is never asked about, though the session could ask.
    auto link =
        remote::credentials::make_secret_link({"none", "None", "127.0.0.1", server->port(), ""}, {}, false);
    auto session = VncSession::start({"127.0.0.1", server->port(), std::nullopt, link.source, {}});
    ASSERT_TRUE(session.has_value()) << session.error();
    const Pixel colour{0x33, 0x66, 0xcc, 255};
    auto frame = wait_for_colour(*session, colour);
    remote::credentials::AskedQuestion none{{}, remote::credentials::make_answer_pair().first};
    EXPECT_EQ(link.questions.try_receive(none), support::TryReceiveStatus::Empty);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width(), 320);
    EXPECT_EQ(frame->height(), 240);
    EXPECT_TRUE(corners_are(*frame, colour));
    EXPECT_GT(share_of(*frame, colour), 0.97);
    EXPECT_EQ(session->status(), WorkerStatus::connected());

    // A change made while connected arrives through incremental updates.
    ASSERT_TRUE(server->set_root_colour("#f0a000"));
    EXPECT_TRUE(wait_for_colour(*session, {0xf0, 0xa0, 0x00, 255}).has_value());
}

TEST(Xvnc, VncAuthenticationWithTheRightAndAWrongPassword) {
    auto server = start_xvnc({.password = "s3cretpw"});
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->set_root_colour("#102030"));
    {
        auto session = VncSession::start({"127.0.0.1", server->port(), std::string("s3cretpw"), {}, {}});
        ASSERT_TRUE(session.has_value());
        EXPECT_TRUE(wait_for_colour(*session, {0x10, 0x20, 0x30, 255}).has_value());
    }
    auto wrong = VncSession::start({"127.0.0.1", server->port(), std::string("wrong"), {}, {}});
    ASSERT_TRUE(wrong.has_value());
    ASSERT_TRUE(
        test_support::wait_until([&] { return !wrong->status().is_live(); }, std::chrono::seconds(15)));
    // Version 3.8 carries the server's own reason, which becomes the message unchanged.
    EXPECT_EQ(wrong->status(), WorkerStatus::failed("Authentication failure"));
}

/// The next question `questions` holds, or nothing once `session` stopped connecting.
std::optional<remote::credentials::AskedQuestion>
next_question(VncSession& session, support::Receiver<remote::credentials::AskedQuestion>& questions) {
    std::optional<remote::credentials::AskedQuestion> asked;
    test_support::wait_until(
        [&] {
            remote::credentials::AskedQuestion out{{}, remote::credentials::make_answer_pair().first};
            if (questions.try_receive(out) == support::TryReceiveStatus::Received) {
                asked.emplace(std::move(out));
                return true;
            }
            return session.status().kind != WorkerStatus::Kind::Connecting;
        },
        std::chrono::seconds(15));
    return asked;
}

remote::credentials::CredentialAnswer answer_of(std::string text) {
    remote::credentials::CredentialAnswer answer;
    answer.responses.push_back(remote::credentials::SecretText::take(text));
    answer.remember = true;
    return answer;
}

TEST(Xvnc, AskedPasswordIsAskedAgainAfterARefusalAndKeptOnlyOnceItWorked) {
    using remote::credentials::Keyring;
    using remote::credentials::SecretKind;
    std::string why;
    if (ssh_test::KeyringDaemon::shared(&why) == nullptr) {
        REMOTE_MISSING_PEER(why);
    }
    auto server = start_xvnc({.password = "s3cretpw"});
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->set_root_colour("#405060"));
    const remote::credentials::SecretScope scope{"vnc-" + std::to_string(::getpid()), "Test desktop",
                                                 "127.0.0.1", server->port(), ""};
    const auto kept = [&]() -> std::optional<std::string> {
        auto found = Keyring::lookup(scope, SecretKind::VncPassword);
        EXPECT_TRUE(found.has_value()) << found.error();
        return found && *found ? std::optional<std::string>((*found)->view()) : std::nullopt;
    };
    const auto start = [&](remote::credentials::SecretLink& link) {
        return VncSession::start({"127.0.0.1", server->port(), std::nullopt, link.source, {}});
    };
    {
        auto link = remote::credentials::make_secret_link(scope, {}, true);
        auto session = start(link);
        ASSERT_TRUE(session.has_value());
        auto first = next_question(*session, link.questions);
        ASSERT_TRUE(first.has_value()) << session->status().message;
        EXPECT_EQ(first->question.kind, SecretKind::VncPassword);
        EXPECT_EQ(first->question.server, "127.0.0.1:" + std::to_string(server->port()));
        EXPECT_EQ(first->question.refusal, "");
        ASSERT_EQ(first->question.prompts.size(), 1u);
        EXPECT_FALSE(first->question.prompts.front().echo);
        first->reply.answer(answer_of("wrong"));
        // The refusal closes the connection; the session connects again and asks again.
        auto second = next_question(*session, link.questions);
        ASSERT_TRUE(second.has_value()) << session->status().message;
        EXPECT_EQ(second->question.refusal, "The server refused this password: Authentication failure");
        EXPECT_EQ(kept(), std::nullopt);
        second->reply.answer(answer_of("s3cretpw"));
        EXPECT_TRUE(wait_for_colour(*session, {0x40, 0x50, 0x60, 255}).has_value());
        EXPECT_EQ(session->status(), WorkerStatus::connected());
        EXPECT_EQ(kept(), std::optional<std::string>("s3cretpw"));
    }
    {
        // The kept password answers the next session without a question.
        auto link = remote::credentials::make_secret_link(scope, {}, true);
        auto session = start(link);
        ASSERT_TRUE(session.has_value());
        EXPECT_TRUE(wait_for_colour(*session, {0x40, 0x50, 0x60, 255}).has_value());
        remote::credentials::AskedQuestion none{{}, remote::credentials::make_answer_pair().first};
        EXPECT_EQ(link.questions.try_receive(none), support::TryReceiveStatus::Empty);
    }
    ASSERT_TRUE(Keyring::forget(scope.connection_id).has_value());
    {
        // Without the keyring the window is asked; Cancel ends the session with its sentence.
        auto link = remote::credentials::make_secret_link(scope, {}, false);
        auto session = start(link);
        ASSERT_TRUE(session.has_value());
        auto asked = next_question(*session, link.questions);
        ASSERT_TRUE(asked.has_value()) << session->status().message;
        asked->reply.cancel();
        ASSERT_TRUE(
            test_support::wait_until([&] { return !session->status().is_live(); }, std::chrono::seconds(15)));
        EXPECT_EQ(session->status(), WorkerStatus::failed(remote::credentials::kCancelled));
    }
    {
        // The window drops its question queue with the session, as the controller does: the
        // waiting worker ends quietly instead of reporting a cancel nobody asked for.
        auto link = remote::credentials::make_secret_link(scope, {}, false);
        auto session = start(link);
        ASSERT_TRUE(session.has_value());
        const auto status = session->status_cell();
        auto asked = next_question(*session, link.questions);
        ASSERT_TRUE(asked.has_value()) << session->status().message;
        { [[maybe_unused]] auto dropped = std::move(*session); }
        asked.reset();
        ASSERT_TRUE(
            test_support::wait_until([&] { return link.source.use_count() == 1; }, std::chrono::seconds(15)));
        EXPECT_EQ(status.get(), WorkerStatus::connecting());
    }
}

/// A client driven by the test itself, so it can see which encodings each update used. It
/// replaces the product's pixel encodings with `encodings` right after the handshake, which is how
/// a test selects one encoding alone without a setting the product would carry.
class DirectClient {
  public:
    DirectClient(std::uint16_t port, const std::vector<std::int32_t>& encodings) {
        auto session = connect_and_handshake("127.0.0.1", port, std::nullopt);
        if (!session) {
            ADD_FAILURE() << session.error().message;
            return;
        }
        m_connection.emplace(std::move(session->connection));
        m_fb = RfbFramebuffer::create(session->init.width, session->init.height);
        // The pseudo-encodings the handshake offered stay offered (without a JPEG quality; a case
        // that wants JPEG names it): they carry no pixels, and Xvnc closes the connection when
        // the handshake's list is replaced by one without them.
        std::vector<std::int32_t> offered = encodings;
        const auto pseudo = pseudo_encodings(RfbPictureLevels{.jpeg_quality = std::nullopt});
        offered.insert(offered.end(), pseudo.begin(), pseudo.end());
        const auto message = encode_set_encodings(offered);
        if (!m_connection->write_all(message)) {
            ADD_FAILURE() << "SetEncodings could not be sent";
        }
        request(false);
    }

    /// Applies updates (asking for more after each and after silence) until `done` holds.
    bool pump_until(const std::function<bool(const RfbUpdateStats&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_connection && std::chrono::steady_clock::now() < deadline) {
            auto ready = m_connection->wait_readable(std::chrono::milliseconds(200));
            if (!ready) {
                return false;
            }
            if (!*ready) {
                request(true);
                continue;
            }
            auto type = read_u8(*m_connection);
            if (!type || *type != 0) {
                return false;
            }
            auto stats = apply_framebuffer_update(*m_connection, m_fb, kClientPixelFormat, m_decoders);
            if (!stats) {
                ADD_FAILURE() << stats.error().message;
                return false;
            }
            m_seen.raw += stats->raw;
            m_seen.copy_rect += stats->copy_rect;
            m_seen.rre += stats->rre;
            m_seen.hextile += stats->hextile;
            m_seen.zrle += stats->zrle;
            m_seen.tight += stats->tight;
            request(true);
            if (done(m_seen)) {
                return true;
            }
        }
        return false;
    }

    const RfbFramebuffer& framebuffer() const { return m_fb; }
    const RfbDecoderState& decoders() const { return m_decoders; }
    RfbUpdateStats& seen() { return m_seen; }

  private:
    void request(bool incremental) {
        static_cast<void>(
            m_connection->write_all(encode_update_request(incremental, m_fb.width(), m_fb.height())));
    }

    std::optional<RfbConnection> m_connection;
    RfbFramebuffer m_fb;
    RfbDecoderState m_decoders;
    RfbUpdateStats m_seen;
};

TEST(Xvnc, ServerSideResizeCursorShapeAndDesktopNameReachTheSession) {
    auto server = start_xvnc({});
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->set_root_colour("#3366cc"));
    auto session = VncSession::start({"127.0.0.1", server->port(), std::nullopt, {}, {}});
    ASSERT_TRUE(session.has_value()) << session.error();
    auto frame = wait_for_colour(*session, {0x33, 0x66, 0xcc, 255});
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width(), 320);
    EXPECT_FALSE(session->desktop_name().empty()) << "ServerInit names the desktop";

    // The pointer shape the X server shows arrives, and a new one replaces it.
    std::optional<VncPointerShape> first;
    ASSERT_TRUE(test_support::wait_until([&] { return (first = session->cursor()).has_value(); }));
    ASSERT_TRUE(server->xsetroot({"-cursor_name", "watch"}));
    std::optional<VncPointerShape> watch;
    std::uint16_t step = 0;
    ASSERT_TRUE(test_support::wait_until([&] {
        // The server shows the root window's new shape once the pointer moves over it.
        static_cast<void>(session->submit(VncPointer{0, static_cast<std::uint16_t>(10 + step % 50), 10}));
        ++step;
        watch = session->cursor();
        return watch && watch->serial > first->serial && watch->shape->width > 0;
    })) << "the cursor shape set with xsetroot never arrived";
    const RfbCursor& shape = *watch->shape;
    EXPECT_LE(shape.width, kMaxCursorSide);
    EXPECT_LT(shape.hot_x, shape.width);
    EXPECT_LT(shape.hot_y, shape.height);
    EXPECT_EQ(shape.rgba.size(), std::size_t{shape.width} * shape.height * 4);
    std::size_t shown = 0;
    for (std::size_t i = 3; i < shape.rgba.size(); i += 4) {
        shown += shape.rgba[i] == 255 ? 1 : 0;
    }
    EXPECT_GT(shown, 0u) << "a watch shape shows some pixels";

    // A resize on the server's side: the picture takes the new size and fills it.
    ASSERT_TRUE(server->xrandr({"--fb", "400x300"}));
    ASSERT_TRUE(server->set_root_colour("#f0a000"));
    std::optional<RfbFramebuffer> resized;
    test_support::wait_until(
        [&] {
            if (auto newer = session->take_newer_frame()) {
                resized = std::move(newer);
            }
            return resized && resized->width() == 400 && resized->height() == 300 &&
                   corners_are(*resized, {0xf0, 0xa0, 0x00, 255});
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(resized.has_value());
    EXPECT_EQ(resized->width(), 400);
    EXPECT_EQ(resized->height(), 300);
    EXPECT_GT(share_of(*resized, {0xf0, 0xa0, 0x00, 255}), 0.97);
    EXPECT_EQ(session->frame_size(), (std::pair<std::uint16_t, std::uint16_t>{400, 300}));
    EXPECT_EQ(session->status(), WorkerStatus::connected());
    if (const char* dir = std::getenv("REMOTE_TEST_SCREENSHOT_DIR"); dir != nullptr) {
        // For a person checking the picture by eye; the test never depends on it.
        static_cast<void>(write_framebuffer_png(*resized, std::string(dir) + "/xvnc-resized.png"));
    }
}

TEST(Xvnc, RawRreAndCopyRectDecodeToTheServerPicture) {
    auto server = start_xvnc({});
    ASSERT_TRUE(server);
    const std::vector<std::string> plaid{"-mod", "5", "7", "-fg", "#ff0000", "-bg", "#0000ff"};
    ASSERT_TRUE(server->xsetroot(plaid));
    DirectClient client(server->port(), {0, 1, 2});
    ASSERT_TRUE(client.pump_until([](const RfbUpdateStats& s) { return s.raw > 0; }))
        << "a patterned screen comes as Raw";

    ASSERT_TRUE(server->set_root_colour("#00ff00"));
    ASSERT_TRUE(client.pump_until([](const RfbUpdateStats& s) { return s.rre > 0; }))
        << "a solid screen comes as RRE";
    EXPECT_TRUE(corners_are(client.framebuffer(), {0, 255, 0, 255}));

    ASSERT_TRUE(server->xsetroot(plaid));
    client.seen() = {};
    ASSERT_TRUE(client.pump_until([](const RfbUpdateStats& s) { return s.raw > 0; }));
    std::string error;
    // Copy a block of the plaid to a place where the pattern does not line up, overlapping.
    ASSERT_TRUE(rfb_test::x11_copy_area(server->display(), 3, 2, 120, 90, 50, 41, &error)) << error;
    ASSERT_TRUE(client.pump_until([](const RfbUpdateStats& s) { return s.copy_rect > 0; }))
        << "a copy comes as CopyRect";

    // A second client, offered Raw alone, gets the server's own picture in its first update
    // with pixels.
    DirectClient truth(server->port(), {0});
    ASSERT_TRUE(truth.pump_until([](const RfbUpdateStats& s) { return s.raw > 0; }));
    const auto mine = client.framebuffer().pixels();
    const auto theirs = truth.framebuffer().pixels();
    ASSERT_EQ(mine.size(), theirs.size());
    EXPECT_TRUE(std::equal(mine.begin(), mine.end(), theirs.begin()));
}

/// The client's picture as the RGBA bytes the X server's are compared with.
rfb_test::Rgba pixels_of(const RfbFramebuffer& fb) {
    return {fb.pixels().begin(), fb.pixels().end()};
}

TEST(Xvnc, EachEncodingAloneReproducesTheServerScreen) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> encodings;
        std::uint32_t RfbUpdateStats::*counter;
        bool jpeg;
    };
    // Quality level 8 (-24) lets the server use JPEG for the photograph-like half.
    const Case kCases[] = {
        {"Hextile", {5}, &RfbUpdateStats::hextile, false},
        {"ZRLE", {16}, &RfbUpdateStats::zrle, false},
        {"Tight", {7}, &RfbUpdateStats::tight, false},
        {"Tight with JPEG", {7, -24}, &RfbUpdateStats::tight, true},
    };
    auto server = start_xvnc({.width = 480, .height = 320, .password = {}});
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->set_root_colour("#000000")); // waits until X clients are accepted
    std::string error;
    auto screen = rfb_test::X11Picture::open(server->display(), &error);
    ASSERT_TRUE(screen) << error;
    screen->hide_pointer();
    std::uint32_t seed = 1;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DirectClient client(server->port(), c.encodings);
        // Two pictures each: the second arrives through zlib streams already in use.
        for (int round = 0; round < 2; ++round, ++seed) {
            screen->put(rfb_test::mixed_picture(screen->width(), screen->height(), seed));
            const rfb_test::Rgba truth = screen->read();
            ASSERT_EQ(truth.size(), std::size_t{screen->width()} * screen->height() * 4);
            double quality = 0;
            const bool matched = client.pump_until([&](const RfbUpdateStats& seen) {
                quality = rfb_test::psnr(pixels_of(client.framebuffer()), truth);
                return seen.*c.counter > 0 && (c.jpeg ? quality > 30.0 : quality == HUGE_VAL);
            });
            EXPECT_TRUE(matched) << "round " << round << ": PSNR " << quality << " dB";
            EXPECT_EQ(client.seen().raw, 0u) << "the server fell back to Raw";
            if (c.jpeg) {
                EXPECT_GT(client.decoders().jpeg_rectangles, 0u) << "no JPEG arrived";
            }
            client.seen() = {};
        }
    }
}

} // namespace
