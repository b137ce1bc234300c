#pragma once
// The three failures of reading server messages. Each derives directly from
// std::exception, so one catch of the standard base takes every one of them.
#include <exception>
#include <string>
#include <utility>

namespace Halcor {

// Malformed encoded data.
class deserialization_exception : public std::exception {
 public:
  explicit deserialization_exception(std::string text) : m_strText(std::move(text)) {}
  const char* what() const noexcept override { return m_strText.c_str(); }

 private:
  std::string m_strText;
};

// A missing field, or a null value asked for by a getter.
class not_found_exception : public std::exception {
 public:
  explicit not_found_exception(std::string text) : m_strText(std::move(text)) {}
  const char* what() const noexcept override { return m_strText.c_str(); }

 private:
  std::string m_strText;
};

// A value of another kind than the getter's.
class type_mismatch_exception : public std::exception {
 public:
  explicit type_mismatch_exception(std::string text) : m_strText(std::move(text)) {}
  const char* what() const noexcept override { return m_strText.c_str(); }

 private:
  std::string m_strText;
};

}  // namespace Halcor
