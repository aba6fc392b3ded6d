// Picks the first installed family of each preference list once per process.
#include "WindowFonts.h"

#include <QFontDatabase>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace zorvinka::app::window_fonts {
namespace {

QString FirstInstalled(const QStringList& preferred, QFontDatabase::SystemFont fallback)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : preferred) {
        if (installed.contains(family, Qt::CaseInsensitive)) return family;
    }
    return QFontDatabase::systemFont(fallback).family();
}

const QString& SansFamily()
{
    // Ordered by how close their widths come to Segoe UI's; DejaVu Sans is
    // last because it is the widest and would crowd the fixed layout.
    static const QString family = FirstInstalled(
        {u"Segoe UI"_s, u"Noto Sans"_s, u"Open Sans"_s, u"Liberation Sans"_s, u"Arimo"_s, u"Arial"_s, u"DejaVu Sans"_s},
        QFontDatabase::GeneralFont);
    return family;
}

const QString& MonoFamily()
{
    // Liberation Mono and Cousine share Courier New's metrics.
    static const QString family = FirstInstalled(
        {u"Courier New"_s, u"Liberation Mono"_s, u"Cousine"_s, u"Noto Sans Mono"_s, u"DejaVu Sans Mono"_s},
        QFontDatabase::FixedFont);
    return family;
}

}  // namespace

QFont Sans(int pixelSize, bool bold)
{
    QFont font(SansFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFont Mono(int pixelSize)
{
    QFont font(MonoFamily());
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace zorvinka::app::window_fonts
