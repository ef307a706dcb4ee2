// The program's outermost guard: runs the program's body and turns an
// exception that reaches it into a shown message and a failing exit status,
// so a script or desktop session that started the program learns that it
// did not end well.
#pragma once
#include <QString>
#include <cstdlib>
#include <exception>
#include <functional>

// Runs body and returns its result. An exception that leaves body is shown
// with show (its what() text; an empty text for anything that is not a
// std::exception) and gives EXIT_FAILURE.
inline int RunGuarded(const std::function<int()>& body, const std::function<void(const QString& text)>& show) {
  try {
    return body();
  } catch (const std::exception& error) {
    show(QString::fromUtf8(error.what()));
  } catch (...) {
    show(QString());
  }
  return EXIT_FAILURE;
}
