#pragma once
// A string's bytes handed to an asynchronous write: the write keeps a copy of
// this object, and with it the bytes, until it has completed.
#include <boost/asio/buffer.hpp>

#include <memory>
#include <string>

class SharedConstBuffer {
 public:
  using value_type = boost::asio::const_buffer;
  using const_iterator = const boost::asio::const_buffer*;

  explicit SharedConstBuffer(std::string data)
      : m_data(std::make_shared<const std::string>(std::move(data))), m_buffer(boost::asio::buffer(*m_data)) {}

  const_iterator begin() const { return &m_buffer; }
  const_iterator end() const { return &m_buffer + 1; }
  std::size_t size() const { return m_data->size(); }

 private:
  std::shared_ptr<const std::string> m_data;
  boost::asio::const_buffer m_buffer;
};
