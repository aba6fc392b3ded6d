// Every line the window's log was given, for tests and the lab's window
// driver alike.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>

namespace zorvinka::apptest {

using namespace Qt::StringLiterals;

// Every line written into the log, in order, even when a later state change
// cleared it. A line is taken when the next one starts or the log is cleared.
class LogRecorder {
public:
    explicit LogRecorder(QPlainTextEdit* memo) : memo_(memo)
    {
        QObject::connect(memo->document(), &QTextDocument::contentsChange, memo, [this](int, int, int) { Look(); });
        QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [this] { Look(); });
        Look();
    }
    // Lines written so far, the one still open included.
    QStringList Lines() const
    {
        QStringList all = done_;
        if (blocks_ > 0) all.append(open_);
        return all;
    }
    // The lines apart from the window's state lines.
    QStringList Messages() const
    {
        QStringList all;
        for (const QString& line : Lines())
            if (!IsStateLine(line)) all.append(line);
        return all;
    }
    static bool IsStateLine(const QString& line)
    {
        return line == u"... Nepřipojeno ..."_s || line == u"Hledám připojení ..."_s ||
               line.endsWith(u" ... nalezen"_s) || line.endsWith(u" ... připojen"_s) || line == u"...odpojeno"_s;
    }

private:
    void Look()
    {
        QTextDocument* document = memo_->document();
        // An empty first line counts once the window marked it as written.
        const int blocks = document->isEmpty() && document->firstBlock().userState() < 0 ? 0 : document->blockCount();
        if (blocks < blocks_) {
            done_.append(open_);
            blocks_ = 0;
        }
        if (blocks > blocks_) {
            if (blocks_ > 0) done_.append(document->findBlockByNumber(blocks_ - 1).text());
            for (int i = blocks_; i < blocks - 1; ++i) done_.append(document->findBlockByNumber(i).text());
        }
        blocks_ = blocks;
        open_ = blocks > 0 ? document->lastBlock().text() : QString();
    }

    QPlainTextEdit* memo_;
    QStringList done_;
    QString open_;
    int blocks_ = 0;
};

}  // namespace zorvinka::apptest
