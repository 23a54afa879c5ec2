#pragma once

#include <QString>

#include <exception>

class QWidget;

namespace tamsel {

// The text of the error box: the plain sentence with the next step, a blank
// line and the technical detail when the case is known; else the detail alone.
QString error_box_text(const std::exception_ptr& error);

// Shows any error in a modal box (through ui/dialogs) and returns when the
// user has closed it. The box's detailed text is the error's representation.
void show_error(QWidget* parent, const QString& title, const std::exception_ptr& error);

} // namespace tamsel
