#include "platform/network/Rendezvous.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

#include "fixtures/MissingPeer.h"
#include "fixtures/TestBroker.h"
#include "fixtures/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using pemu_endpoint::Identity;
using pemu_network::EnvelopeKind;
using pemu_network::EnvelopeNonce;
using pemu_network::Rendezvous;

/// Longer than any healthy exchange on loopback, so only a lost message runs into it.
constexpr auto kPatience = 20s;

pemu_network::RendezvousSettings settings_for(const test_support::TestBroker& broker) {
    pemu_network::RendezvousSettings settings;
    settings.server = {broker.host(), broker.port()};
    return settings;
}

class RendezvousTest : public testing::Test {
  protected:
    void SetUp() override {
        auto broker = test_support::TestBroker::start(m_dir.path());
        if (!broker) {
            REMOTE_MISSING_PEER(broker.error());
        }
        m_broker = std::move(*broker);
    }

    test_support::TempDir m_dir;
    std::unique_ptr<test_support::TestBroker> m_broker;
    Identity m_window = Identity::generate();
    Identity m_host = Identity::generate();
};

TEST_F(RendezvousTest, AnOfferAndItsAnswerCrossTheBroker) {
    auto window = Rendezvous::open(settings_for(*m_broker), m_window);
    ASSERT_TRUE(window) << window.error();
    auto host = Rendezvous::open(settings_for(*m_broker), m_host);
    ASSERT_TRUE(host) << host.error();

    auto nonce = (*window)->send_offer(m_host.id(), "offer body");
    ASSERT_TRUE(nonce) << nonce.error();
    auto offer = (*host)->receive(kPatience);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->kind, EnvelopeKind::Offer);
    EXPECT_EQ(offer->sender, m_window.id());
    EXPECT_EQ(offer->body, "offer body");
    EXPECT_EQ(offer->nonce, *nonce);

    ASSERT_TRUE((*host)->send_answer(*offer, "answer body"));
    auto answer = (*window)->receive(kPatience);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, EnvelopeKind::Answer);
    EXPECT_EQ(answer->sender, m_host.id());
    EXPECT_EQ(answer->reply_to, *nonce);
    EXPECT_EQ(answer->body, "answer body");
    EXPECT_EQ((*window)->dropped() + (*host)->dropped(), 0U);
}

/// What an attacker on the broker can publish to the host's topic; each is dropped unseen, and
/// a genuine offer sent after them is the first thing the host hears.
TEST_F(RendezvousTest, ForgedReplayedAndMisdirectedOffersAreDroppedUnseen) {
    auto host = Rendezvous::open(settings_for(*m_broker), m_host);
    ASSERT_TRUE(host) << host.error();
    const Identity attacker = Identity::generate();
    const Identity bystander = Identity::generate();
    auto raw = pemu_network::MqttMailbox::open(settings_for(*m_broker), attacker.id());
    ASSERT_TRUE(raw) << raw.error();

    const auto now = pemu_network::unix_now();
    auto genuine = pemu_network::seal_envelope(m_window, m_host.id(), EnvelopeKind::Offer,
                                               pemu_network::random_nonce(), EnvelopeNonce{}, "genuine", now);
    ASSERT_TRUE(genuine);
    // Signed by the attacker but naming the window as its sender.
    auto forged = pemu_network::seal_envelope(attacker, m_host.id(), EnvelopeKind::Offer,
                                              pemu_network::random_nonce(), EnvelopeNonce{}, "forged", now);
    ASSERT_TRUE(forged);
    // The sealed body puts the sender's id right after the magic and kind; only the host can
    // open the box, so the attacker reseals a copy with the window's id in place of its own.
    auto opened = m_host.open_sealed(*forged);
    ASSERT_TRUE(opened);
    std::copy(m_window.id().bytes().begin(), m_window.id().bytes().end(), opened->begin() + 9);
    const auto forged_sender = pemu_endpoint::seal_to(m_host.id(), *opened);
    auto stale = pemu_network::seal_envelope(m_window, m_host.id(), EnvelopeKind::Offer,
                                             pemu_network::random_nonce(), EnvelopeNonce{}, "stale",
                                             now - 10 * pemu_network::EnvelopeOpener::kMaxClockSkew);
    ASSERT_TRUE(stale);
    auto elsewhere =
        pemu_network::seal_envelope(m_window, bystander.id(), EnvelopeKind::Offer,
                                    pemu_network::random_nonce(), EnvelopeNonce{}, "elsewhere", now);
    ASSERT_TRUE(elsewhere);
    const std::vector<std::uint8_t> garbage(200, 0x42);
    const std::vector<std::uint8_t> oversized(pemu_network::kMaxSealedEnvelope + 1, 0x42);
    auto latest = pemu_network::seal_envelope(m_window, m_host.id(), EnvelopeKind::Offer,
                                              pemu_network::random_nonce(), EnvelopeNonce{}, "latest", now);
    ASSERT_TRUE(latest);

    ASSERT_TRUE((*raw)->publish(m_host.id(), *genuine));
    auto first = (*host)->receive(kPatience);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "genuine");

    const std::vector<std::uint8_t>* attacks[] = {genuine.operator->(),   &forged_sender, stale.operator->(),
                                                  elsewhere.operator->(), &garbage,       &oversized};
    for (const auto* attack : attacks) {
        ASSERT_TRUE((*raw)->publish(m_host.id(), *attack));
    }
    ASSERT_TRUE((*raw)->publish(m_host.id(), *latest));
    auto next = (*host)->receive(kPatience);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "latest");
    // The oversized one never reaches the opener: the mailbox drops it on arrival.
    EXPECT_EQ((*host)->dropped(), 5U) << (*host)->last_drop_reason();
}

TEST_F(RendezvousTest, ReceiveIsCutShortByStop) {
    auto host = Rendezvous::open(settings_for(*m_broker), m_host);
    ASSERT_TRUE(host) << host.error();
    std::thread stopper([&] { (*host)->stop(); });
    // Far longer than the test's timeout: only the stop can end this wait in time.
    EXPECT_FALSE((*host)->receive(std::chrono::hours(1)));
    stopper.join();
}

TEST(RendezvousBroker, ABrokerThatIsDownIsNamedAtOnce) {
    test_support::TempDir dir;
    const std::string host = test_support::random_loopback_address();
    auto port = test_support::free_port_on(host, SOCK_STREAM);
    ASSERT_TRUE(port) << port.error();
    pemu_network::RendezvousSettings settings;
    settings.server = {host, *port};
    const Identity me = Identity::generate();
    pemu_network::MailboxLimits limits;
    limits.connect = std::chrono::hours(1); // only an answer of "refused" ends this in time
    auto rendezvous = Rendezvous::open(settings, me, limits);
    ASSERT_FALSE(rendezvous);
    EXPECT_NE(
        rendezvous.error().find("cannot reach the rendezvous broker " + host + ":" + std::to_string(*port)),
        std::string::npos)
        << rendezvous.error();
    EXPECT_NE(rendezvous.error().find("refused"), std::string::npos) << rendezvous.error();
}

} // namespace
