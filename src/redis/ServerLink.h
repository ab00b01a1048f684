// A hold on a shared batch's server that outlasts its absences: steps wait for a server that is
// away or busy, up to a patience, and are sent again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "redis/QueueAddress.h"
#include "redis/RedisClient.h"
#include "redis/SharedBatch.h"

namespace sowmere::redis {

class ServerLink {
public:
    struct Settings {
        // How long a step waits for a server that is away or answers "not now" before it fails.
        std::chrono::milliseconds patience{60'000};
        RedisClient::Settings client;
        // Run on every new connection before any step: a worker gives back the units it held,
        // since it cannot know whether a step cut short gave it one.
        std::function<void(SharedBatch&)> onConnect;
    };

    ServerLink(QueueAddress address, Settings settings)
        : m_address(std::move(address)), m_settings(std::move(settings)) {}

    // Runs `step` on the batch; a lost connection is made again and a server that cannot serve
    // now is asked again, until the patience runs out. Steps must be safe to send twice, as the
    // shared batch's are. Throws SharedBatchDamaged, RedisBadReply and RedisInterrupted at once,
    // RedisFailure once the patience is spent.
    template <class Step>
    auto call(Step step) {
        std::optional<std::chrono::steady_clock::time_point> giveUpAt;
        for (;;) {
            try {
                if (!m_batch) connect();
                return step(*m_batch);
            } catch (const RedisBadReply&) {
                drop();
                throw;
            } catch (const RedisInterrupted&) {
                drop();
                throw;
            } catch (const RedisUnavailable& failure) {
                waitAfter(failure, giveUpAt, false);
            } catch (const RedisFailure& failure) {
                waitAfter(failure, giveUpAt, true);
            }
        }
    }

    // One attempt at `step` on a connection of its own, within `budget` and heedless of the stop
    // check: what a stopping process still owes the batch. False when it could not be done.
    bool lastStep(const std::function<void(SharedBatch&)>& step,
                  std::chrono::milliseconds budget) noexcept;

    const QueueAddress& address() const { return m_address; }

private:
    void connect();
    void drop();
    // Pauses before the next attempt, or throws once the patience is spent.
    void waitAfter(const RedisFailure& failure,
                   std::optional<std::chrono::steady_clock::time_point>& giveUpAt, bool lost);

    QueueAddress m_address;
    Settings m_settings;
    std::unique_ptr<RedisClient> m_client;
    std::unique_ptr<SharedBatch> m_batch;
};

}  // namespace sowmere::redis
