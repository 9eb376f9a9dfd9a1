/*
 * Builds the inputs of a programming run and brings host, receiver and plug-in up around it. The
 * file lists only point into their sRunFiles, which must outlive the run. SetUp connects the
 * receiver to the terminal and to the control lines before the plug-in is initialised, and
 * TearDown takes the plug-in down first.
 */
#include "tests/plugins/gnssflash/receiver_fixture.h"

#include <lua.hpp>

void luaSetBytes(lua_State* L, const char* name, const QByteArray& bytes)
{
    lua_pushlstring(L, bytes.constData(), size_t(bytes.size()));
    lua_setglobal(L, name);
}

flash_file_t* sRunFiles::list(const std::vector<int>& offsets)
{
    // Sized once up front, so the links between nodes stay valid.
    nodes.assign(data.size(), flash_file_t {});
    names.clear();
    for (size_t i = 0; i < data.size(); ++i)
        names.push_back(QByteArray("file") + QByteArray::number(int(i)));
    for (size_t i = 0; i < data.size(); ++i) {
        flash_file_t& n = nodes[i];
        n.name = names[i].data();
        // Non-const data() detaches a shared array, so a copy a test kept earlier would not follow
        // a write through the node.
        n.data = data[i].data();
        n.data_len = data[i].size();
        n.offset = i < offsets.size() ? offsets[i] : 0;
        n.prev = i ? &nodes[i - 1] : nullptr;
        n.next = i + 1 < data.size() ? &nodes[i + 1] : nullptr;
    }
    return nodes.empty() ? nullptr : &nodes[0];
}

namespace {

void putWord(QByteArray& b, int at, quint32 v)
{
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

} // namespace

QByteArray bootFile(int length, quint32 version)
{
    QByteArray b(length, '\0');
    for (int i = 0; i < length; ++i)
        b[i] = char(i * 7 + 3);
    // Needs a length of at least 520.
    putWord(b, 516, version);
    return b;
}

QByteArray imageFile(int length, quint8 seed, quint32 word)
{
    QByteArray b(length, '\0');
    for (int i = 0; i < length; ++i)
        b[i] = char(i * 13 + seed);
    if (length >= 27)
        putWord(b, 23, word);
    return b;
}

void ReceiverFixture::SetUp()
{
    ASSERT_TRUE(m_appDir.isValid());
    ASSERT_TRUE(m_pty.isValid());
    gnsshost::reset(timeScale(), initCtx(), m_appDir.path().toStdString(), flowCtx());
    m_server = std::make_unique<sim::cFdServer>(m_pty.masterFd(), m_receiver);
    m_handle = gnsshost::openPort(m_pty.slavePath(), m_port);
    ASSERT_GE(m_port.fd, 0);
    gnsshost::setLineListener(
        [this](const std::string& line, bool on) { m_receiver.setLine(QString::fromStdString(line), on); });
    ASSERT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
}

void ReceiverFixture::TearDown()
{
    plugin()->deinit();
    gnsshost::setLineListener(nullptr);
    gnsshost::closePort(m_port);
    m_server.reset();
}
