#include "PixServerLoop.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pix::listener {

void Reactor::recharge(Connection& connection, size_t bytes)
{
    const size_t before = connection.charge.exchange(bytes);
    if (bytes >= before)
        m_charged += bytes - before;
    else
        m_charged -= before - bytes;
}

bool Reactor::withinBudget(Connection& connection)
{
    if (m_charged.load() <= m_limits.maxBufferedBytes + m_shedding.load())
        return true;
    std::lock_guard lock(m_mutex);
    // Charges change as their owners read: sorted as they were when looked at.
    std::vector<std::pair<size_t, Connection*>> holders;
    for (Connection* holder : m_connections)
        if (const size_t charge = holder->charge.load(); charge > 0 && !holder->shed)
            holders.emplace_back(charge, holder);
    std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second->accepted < b.second->accepted;
    });
    for (const auto& [charge, holder] : holders) {
        if (m_charged.load() <= m_limits.maxBufferedBytes + m_shedding.load())
            break;
        holder->shed = true;
        holder->shedCharge = charge;
        m_shedding += holder->shedCharge;
        if (holder != &connection) {
            holder->expired = true;
            ::shutdown(holder->fd, SHUT_RDWR);
        }
    }
    return !connection.shed;
}

bool Reactor::append(Connection& connection, const char* data, size_t size)
{
    RequestBuffer& in = connection.in;
    const size_t wanted = in.size() + size;
    if (wanted > in.capacity()) {
        const size_t most = std::max(wanted, connection.needBytes ? connection.needBytes : m_cap);
        in.reserve(std::min(most, std::max(wanted, 2 * in.capacity())));
    }
    in.append(data, size);
    recharge(connection, in.capacity());
    return withinBudget(connection);
}

} // namespace pix::listener
