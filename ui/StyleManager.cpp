/*
 * Looks up a style by name in a fixed table, reads the style's palette resource and style-sheet
 * resource, and parses the palette. Only when all of that succeeds does it switch the application
 * to Fusion, set the palette and the sheet, and record the name. Any std::exception along the way
 * becomes a message and a false result, so the current look stays as it was.
 */
#include "ui/StyleManager.h"

#include <QApplication>
#include <QFile>
#include <QMetaEnum>
#include <QPalette>
#include <QStyleFactory>
#include <stdexcept>

#include "rtl/core/Dialogs.h"

namespace ui {

namespace {

struct TStyleResource {
  const char* Name;
  const char* Path;  // without extension: <Path>.palette and <Path>.qss
};

constexpr TStyleResource kStyles[] = {
    {"Windows11 Polar Dark", ":/vorn/styles/windows11-polar-dark"},
};

std::string gActive;

QString ReadResource(const QString& path) {
  QFile file(path);
  // A missing resource throws. The text read is decoded as UTF-8.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    throw std::runtime_error("resource " + path.toStdString() + " is missing");
  return QString::fromUtf8(file.readAll());
}

// Lines "Role=#RRGGBB", or "Group:Role=#RRGGBB" for one colour group; "#" starts a comment line.
QPalette ParsePalette(const QString& text) {
  // Role and group names are looked up among the enumerators' names, such as "Window" or
  // "Disabled", and must match exactly; keyToValue gives −1 for an unknown name.
  const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
  const QMetaEnum groups = QMetaEnum::fromType<QPalette::ColorGroup>();
  QPalette palette;
  for (QString line : text.split('\n')) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const auto equals = line.indexOf('=');
    // With no '=', left(-1) returns the whole line and the colour is invalid. The check that
    // follows throws in both cases.
    QString key = line.left(equals).trimmed();
    const QColor colour(line.mid(equals + 1).trimmed());
    if (equals < 0 || !colour.isValid()) throw std::runtime_error("bad palette line \"" + line.toStdString() + "\"");
    int group = -1;
    if (const auto colon = key.indexOf(':'); colon >= 0) {
      group = groups.keyToValue(key.left(colon).toLatin1().constData());
      key = key.mid(colon + 1);
      if (group < 0) throw std::runtime_error("bad palette group in \"" + line.toStdString() + "\"");
    }
    const int role = roles.keyToValue(key.toLatin1().constData());
    if (role < 0) throw std::runtime_error("bad palette role in \"" + line.toStdString() + "\"");
    // With no group the colour applies to every group: "Window=#202020" sets Window everywhere,
    // while "Disabled:Text=#808080" sets only the disabled Text colour.
    if (group < 0)
      palette.setColor(static_cast<QPalette::ColorRole>(role), colour);
    else
      palette.setColor(static_cast<QPalette::ColorGroup>(group), static_cast<QPalette::ColorRole>(role), colour);
  }
  return palette;
}

}  // namespace

bool TStyleManager::TrySetStyle(const std::string& name) {
  try {
    const TStyleResource* found = nullptr;
    // Names are compared exactly, and the last entry that matches wins.
    for (const TStyleResource& style : kStyles)
      if (name == style.Name) found = &style;
    if (!found) throw std::runtime_error("the program carries no such style");
    const QString base = found->Path;
    const QPalette palette = ParsePalette(ReadResource(base + ".palette"));
    const QString sheet = ReadResource(base + ".qss");
    // Applied only after both resources have been read and parsed, so a failure above changes
    // nothing.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(palette);
    qApp->setStyleSheet(sheet);
    gActive = name;
    return true;
  } catch (const std::exception& e) {
    rtl::ShowMessage("Style \"" + name + "\" cannot be applied: " + e.what());
    return false;
  }
}

std::string TStyleManager::ActiveStyleName() {
  return gActive;
}

std::vector<std::string> TStyleManager::StyleNames() {
  std::vector<std::string> names;
  for (const TStyleResource& style : kStyles) names.emplace_back(style.Name);
  return names;
}

}  // namespace ui
