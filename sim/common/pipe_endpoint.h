#pragma once
// The unit's side of one logical pipe (CLI, FTP, ...), independent of the
// transport that carries it: a plain serial line, a multiplexer pipe, TCP.
// The transport calls onData() with the bytes the tool sent on this pipe and
// gives the endpoint a sink through which it answers. Both run on the
// transport's thread; an endpoint that answers later (delays) must do so
// from that thread too, e.g. with QTimer objects living there.
#include <QByteArray>
#include <functional>
#include <utility>

namespace sim {

class cPipeEndpoint {
public:
    using Sink = std::function<void(const QByteArray&)>;

    virtual ~cPipeEndpoint() = default;

    // Bytes the tool wrote on this pipe, in arrival order, in any pieces.
    virtual void onData(const QByteArray& data) = 0;
    // The link to the tool came up again (a new session); drop partial input.
    virtual void onReset() {}

    void setSink(Sink sink) { m_sink = std::move(sink); }

protected:
    // Sends bytes to the tool on this pipe; dropped while no sink is set.
    void send(const QByteArray& data) const
    {
        if (m_sink)
            m_sink(data);
    }

private:
    Sink m_sink;
};

} // namespace sim
