#include "TestNameServer.h"

#include <optional>
#include <utility>

#include <QStringList>
#include <QUdpSocket>

namespace TestSupport {

namespace {

    // The question of a query: its name, its type and where the question ends.
    struct Question {
        QString name;
        quint16 type = 0;
        qsizetype end = 0;
    };

    std::optional<Question> readQuestion(const QByteArray& datagram)
    {
        constexpr qsizetype header = 12;
        Question question;
        QStringList labels;
        qsizetype at = header;
        while (at < datagram.size()) {
            const int length = quint8(datagram.at(at++));
            if (length == 0)
                break;
            if (length > 63 || at + length > datagram.size())
                return std::nullopt;
            labels << QString::fromLatin1(datagram.mid(at, length)).toLower();
            at += length;
        }
        if (at + 4 > datagram.size())
            return std::nullopt;
        question.name = labels.join(u'.');
        question.type = quint16((quint8(datagram.at(at)) << 8) | quint8(datagram.at(at + 1)));
        question.end = at + 4;
        return question;
    }

    void appendShort(QByteArray& out, quint16 value)
    {
        out.append(char(value >> 8));
        out.append(char(value & 0xff));
    }

}

TestNameServer::TestNameServer() = default;

TestNameServer::~TestNameServer() = default;

bool TestNameServer::start()
{
    socket = new QUdpSocket(this);
    if (!socket->bind(QHostAddress(QHostAddress::LocalHost), 53)) {
        error = socket->errorString();
        return false;
    }
    connect(socket, &QUdpSocket::readyRead, this, &TestNameServer::readQueries);
    return true;
}

void TestNameServer::release()
{
    held.clear();
    const QList<Query> queries = std::exchange(waiting, {});
    for (const Query& query : queries)
        answer(query);
}

void TestNameServer::readQueries()
{
    while (socket->hasPendingDatagrams()) {
        Query query;
        query.datagram.resize(qsizetype(socket->pendingDatagramSize()));
        socket->readDatagram(query.datagram.data(), query.datagram.size(), &query.from, &query.port);
        const std::optional<Question> question = readQuestion(query.datagram);
        if (!question)
            continue;
        ++received[question->name];
        if (held.contains(question->name))
            waiting << query;
        else
            answer(query);
    }
}

void TestNameServer::answer(const Query& query)
{
    const std::optional<Question> question = readQuestion(query.datagram);
    const auto known = addresses.constFind(question->name);
    const bool ipv4 = question->type == 1; // A
    const bool found = known != addresses.constEnd();
    QByteArray reply = query.datagram.left(2); // the query's id
    // A response to a recursive query, recursion available; "no such name" for an unknown name.
    appendShort(reply, quint16(0x8180 | (quint8(query.datagram.at(2)) & 0x01) << 8 | (found ? 0 : 3)));
    appendShort(reply, 1); // the question
    appendShort(reply, found && ipv4 ? 1 : 0);
    appendShort(reply, 0);
    appendShort(reply, 0);
    reply.append(query.datagram.mid(12, question->end - 12));
    if (found && ipv4) {
        appendShort(reply, 0xc00c); // the name of the question
        appendShort(reply, 1); // A
        appendShort(reply, 1); // IN
        appendShort(reply, 0);
        appendShort(reply, 60); // seconds to keep it
        appendShort(reply, 4);
        const quint32 address = known->toIPv4Address();
        appendShort(reply, quint16(address >> 16));
        appendShort(reply, quint16(address & 0xffff));
    }
    socket->writeDatagram(reply, query.from, query.port);
    ++answered;
}

}
