#pragma once

#include "orchestrator/RunPhase.h"
#include "store/TranscriptItem.h"

#include <QColor>
#include <QDateTime>
#include <QLinearGradient>
#include <QPalette>
#include <QRectF>
#include <QString>

#include <array>

namespace corvane {

// The application's visual vocabulary: brand colours, gradients, the project palette and the
// short texts every view shows. All of it is pure; the constants are built once on first use.
namespace Theme {

QColor paletteColor(double red, double green, double blue);

const QColor &brandIndigo();
const QColor &brandViolet();
const QColor &brandPink();
const QColor &brandMint();
const QColor &brandAmber();
const QColor &brandCoral();
const QColor &brandSky();

const QColor &standardGray();

// ---- the scheme ----
// Whether `palette` is a dark scheme (light text on a dark window), as a desktop's dark theme or
// the app's own dark colours hand it over.
bool isDark(const QPalette &palette);
// The contrast of two opaque colours as the accessibility guidelines measure it: 1 (none) to 21.
double contrastRatio(const QColor &a, const QColor &b);
// `from` moved `share` (0…1) of the way to `to`.
QColor mix(const QColor &from, const QColor &to, qreal share);

// Text of lesser weight (captions, keys, notes) and the least (times, footnotes): the palette's
// text toned toward its window, never so far that it stops reading on any surface the kit paints
// under text: the window, the aurora wherever it drifts, glass (one layer or two), a tinted card, a
// field's, a hovered or a selected row's wash. Without a palette: the application's palette as it
// is now; a widget that keeps one follows a change of the scheme through setForeground.
QColor secondaryForeground(const QPalette &palette);
QColor tertiaryForeground(const QPalette &palette);
QColor secondaryForeground();
QColor tertiaryForeground();
// Text in `tint` (a state, a project, a warning) as light or as dark as it must be to read on each
// of those surfaces; its hue stays. Without a palette: the application's. Every text on a coloured
// surface goes through here, so each is worked out again for the scheme at each change of it.
QColor readableText(const QColor &tint, const QPalette &palette);
QColor readableText(const QColor &tint);
// The same for text on a translucent `wash` over those surfaces (a badge, a chip, a tinted row).
QColor readableText(const QColor &tint, const QPalette &palette, const QColor &wash);
QColor readableOnWash(const QColor &tint, const QColor &wash); // in the application's palette
// Text in `tint` on one opaque `surface` that is not the palette's (a diff row, a console, a
// picture): toward black or white, whichever the surface needs, only as far as it must.
QColor readableOn(const QColor &tint, const QColor &surface);
// `palette` with the roles Qt draws in by itself made readable in it: placeholders on fields and
// on the window, readable yet lighter than typed text (the desktop's own, its alpha kept, where it
// already is), links in the app's link colour. A desktop's palette leaves them as it likes (half
// the text's alpha, a dark blue link on a dark window).
QPalette withReadableRoles(QPalette palette);
// What a translucent `wash` shows over an opaque `under`.
QColor over(const QColor &wash, const QColor &under);
// `tint` as the fill of a filled button or pill under white text: darkened as far as white needs.
QColor fillUnderWhite(const QColor &tint);

// Eight entries; the last one has no brand name.
const std::array<QColor, 8> &projectPalette();
// |colorIndex| mod 8, so negative indices share the colour of their absolute value.
QColor projectColor(qint64 colorIndex);

// Indigo → violet → pink, evenly spaced, across `rect` from the middle of the leading edge to
// the middle of the trailing one, or from the top-leading to the bottom-trailing corner.
QLinearGradient brandHorizontal(const QRectF &rect);
QLinearGradient brandDiagonal(const QRectF &rect);
// The horizontal one for text (a title in the brand's colours): each colour as readable on the
// palette's surfaces as readableText makes it.
QLinearGradient readableBrandHorizontal(const QRectF &rect, const QPalette &palette);
QLinearGradient readableBrandDiagonal(const QRectF &rect, const QPalette &palette);
// The subtle top-to-bottom gradient a filled shape of one colour gets (lighter above).
QLinearGradient standardGradient(const QColor &color, const QRectF &rect);

// Tracker state names are trimmed and lower-cased before the lookup.
QColor stateColor(const QString &state);
QString stateSymbol(const QString &state);
QColor transcriptKindColor(TranscriptItem::Kind kind);

// "just now" within 10 seconds either way, else a short localised relative text.
QString relativeTimeText(const QDateTime &date, const QDateTime &now = QDateTime::currentDateTimeUtc());
// 42s, 5m 03s, 2h 05m; negative and NaN count as 0.
QString durationText(double seconds);
// 999, 1.5k, 1000k, 2.50M.
QString tokenCountText(qint64 tokens);
// <$0.01 for a positive amount under a cent, else $%.2f.
QString costText(double dollars);
// The short text of a run's phase in lists of running agents.
QString runPhaseText(RunPhase phase);
// An amount a field shows and edits, always "$50.00": two decimals, no rounding to "<$0.01".
QString moneyText(double dollars);
// The path with every occurrence of the home folder (the user's, unless given) written "~".
QString abbreviatedHome(const QString &path);
QString abbreviatedHome(const QString &path, const QString &home);

// ---- tokens for style sheets and painters ----
// Pages draw their washes and outlines from these instead of writing colours of their own.

// A colour as a style-sheet value with its alpha (0…255): "rgba(158,94,247,41)".
QString css(const QColor &color);
// `color` at `opacity` (0…1 of full).
QColor withOpacity(const QColor &color, qreal opacity);
// Neutral washes that read on light and dark windows alike.
const QColor &fieldFill();     // behind filled text areas (issue texts, comments)
const QColor &quietFill();     // a selected tab, a hovered row
const QColor &outline();       // the border of fields and the dashes of empty slots
const QColor &hairline();      // thin outlines of glass that sit on glass
// A selected row of a list or table: the accent at a low opacity.
const QColor &selectionFill();
// The accent of controls: focus rings, a checked switch, links.
const QColor &accent();
const QColor &linkColor();
// A value that cannot be used (a field's outline, its message).
const QColor &errorColor();
// Text of a control that is off: dimmer than its enabled self but still readable.
const QColor &disabledText();
// Behind inline code.
const QColor &codeFill();
// Output panels (build logs, container logs): light text on a dark slab in either scheme.
const QColor &consoleFill();
const QColor &consoleText();

} // namespace Theme
} // namespace corvane
