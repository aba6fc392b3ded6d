// The window against zorvinka-peer in another process: the peer's JSON events,
// a scratch HOME and TMPDIR for the test process, every line the log was
// given (also lines a later state change cleared), and file-tree helpers.
#pragma once

#include "AppTestSystem.h"
#include "LogRecorder.h"
#include "support/TestFiles.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace zorvinka::apptest {

using namespace Qt::StringLiterals;

// A running `zorvinka-peer listen` on a discovery port of its own.
class PeerProcess {
public:
    PeerProcess(std::uint16_t port, const QString& inbox, const QStringList& extra = {})
    {
        // A bare name is the peer beside the test.
        process_.setProgram(QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromUtf8(ZT_PEER_BINARY)));
        process_.setArguments(
            QStringList{u"listen"_s, u"--pin"_s, u"123"_s, u"--port"_s, QString::number(port), u"--inbox"_s, inbox} +
            extra);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] { Read(); });
        QObject::connect(&process_, &QProcess::readyReadStandardError, &process_,
                         [this] { stderr_ += process_.readAllStandardError(); });
        PrepareStopRequests(process_);
        process_.start();
    }
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Asks for a clean exit (the peer announces its shutdown) and waits for it.
    void Stop()
    {
        if (process_.state() == QProcess::NotRunning) return;
        RequestStop(process_);
        if (!process_.waitForFinished(20000)) process_.kill();
        process_.waitForFinished(5000);
        Read();
    }

    // Goes away without a word, as a phone that drops off the network.
    void Kill()
    {
        process_.kill();
        process_.waitForFinished(20000);
    }

    qint64 Pid() const { return process_.processId(); }

    QList<QJsonObject> Events(const QString& kind) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& e : events_)
            if (e.value(u"event"_s).toString() == kind) found.append(e);
        return found;
    }
    qsizetype Count(const QString& kind) const { return Events(kind).size(); }
    QString Diagnostics() const { return QString::fromUtf8(stdout_ + "\n--- stderr ---\n" + stderr_); }

private:
    void Read()
    {
        buffer_ += process_.readAllStandardOutput();
        for (qsizetype end; (end = buffer_.indexOf('\n')) >= 0;) {
            const QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            stdout_ += line + '\n';
            events_.append(QJsonDocument::fromJson(line).object());
        }
    }

    QProcess process_;
    QByteArray buffer_, stdout_, stderr_;
    QList<QJsonObject> events_;
};

// kind, description and text of a received text resource; kind and
// description of a stream.
inline QStringList DescribeResource(const QJsonObject& e)
{
    QStringList d{e.value(u"kind"_s).toString(), e.value(u"hint"_s).toString()};
    if (e.contains(u"text"_s)) d.append(e.value(u"text"_s).toString());
    return d;
}

// Every resource the peer reported, described as above.
inline QList<QStringList> ReceivedResources(const PeerProcess& peer)
{
    QList<QStringList> all;
    for (const QJsonObject& e : peer.Events(u"resource"_s)) all.append(DescribeResource(e));
    return all;
}

// The five resources of one upload of the project prj, in their order.
inline QList<QStringList> UploadSequence(const QString& prj)
{
    return {{u"text"_s, u"@PROJECT"_s, u"@START"_s},
            {u"text"_s, u"@TEXT"_s, u" - "_s + prj},
            {u"text"_s, u"@TEXT"_s, u" - komprimace souborů ..."_s},
            {u"text"_s, u"@TEXT"_s, u" - posíláme projekt do Zorvinky"_s},
            {u"stream"_s, prj}};
}

// Relative path -> content of every file under root (hidden ones included).
inline QMap<QString, QByteArray> FileTree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) tree.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return tree;
}

inline bool WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Points HOME and the temporary folder (TMPDIR; Windows: TMP and TEMP) of
// this test process at a scratch folder, so the archive folder and the
// Downloads folder are the test's own.
class ScratchHome {
public:
    ScratchHome()
    {
        qputenv("HOME", QFile::encodeName(dir_.path()));
        testfiles::SetTemporaryFolder(testfiles::PathOf(dir_.filePath(u"tmp"_s).toStdString()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.filePath(u".config"_s)));
        QDir().mkpath(dir_.filePath(u"tmp"_s));
    }
    QString Path(const QString& relative = QString()) const
    {
        return relative.isEmpty() ? dir_.path() : dir_.filePath(relative);
    }

private:
    QTemporaryDir dir_;
};

}  // namespace zorvinka::apptest
