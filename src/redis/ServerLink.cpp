/*
 * Implements the reconnecting and waiting behind ServerLink::call. connect makes a client and its
 * SharedBatch and runs onConnect before any step, and drop discards both so the next attempt
 * connects again. waitAfter spaces the retries and enforces the patience. lastStep stands apart,
 * on a one-off connection with its own timeouts.
 */
#include "redis/ServerLink.h"

#include <algorithm>
#include <thread>

namespace sowmere::redis {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void ServerLink::connect() {
    m_client = RedisClient::connect(m_address, m_settings.client);
    // call connects only while m_batch is empty, so this pair is built once per connection.
    m_batch = std::make_unique<SharedBatch>(*m_client, m_address.name);
    if (m_settings.onConnect) m_settings.onConnect(*m_batch);
}

void ServerLink::drop() {
    m_batch.reset();
    m_client.reset();
}

void ServerLink::waitAfter(const RedisFailure& failure, std::optional<Clock::time_point>& giveUpAt,
                           bool lost) {
    // A lost connection may have cut a reply short: the next attempt starts on a new one. A
    // server that said "not now" answered whole, and is asked again on the same connection.
    if (lost) drop();
    const auto now = Clock::now();
    // The patience counts from a call's first failure, not its start. giveUpAt lives in call and
    // is shared across its attempts.
    if (!giveUpAt) giveUpAt = now + m_settings.patience;
    if (now >= *giveUpAt) {
        drop();
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(m_settings.patience).count();
        throw RedisFailure("the queue's server at " + describe(m_address) +
                           " could not be used within " + std::to_string(seconds) +
                           " s (--wait-for-server): " + failure.what());
    }
    // Pauses 500 ms after a lost connection and 250 ms after 'not now', never past giveUpAt; with
    // 100 ms of patience left, it pauses 100 ms.
    const auto until = std::min(*giveUpAt, now + (lost ? 500ms : 250ms));
    while (Clock::now() < until) {
        if (m_settings.client.stopRequested && m_settings.client.stopRequested()) {
            drop();
            throw RedisInterrupted("stopped while waiting for the queue's server");
        }
        // Sleeps in slices of at most 50 ms, so the stop check is asked often.
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), 50ms));
    }
}

bool ServerLink::lastStep(const std::function<void(SharedBatch&)>& step,
                          std::chrono::milliseconds budget) noexcept {
    try {
        // Default settings carry no stop check, so nothing interrupts this attempt. The budget
        // applies separately to the connect and to each command's reply.
        RedisClient::Settings settings;
        settings.connectTimeout = budget;
        settings.replyDeadline = budget;
        auto client = RedisClient::connect(m_address, settings);
        SharedBatch batch(*client, m_address.name);
        step(batch);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace sowmere::redis
