#pragma once
// Bytes handed to an asynchronous write: the write keeps a copy of this
// object, and with it the bytes, until it has completed. A reply's head and
// its body go out as one buffer sequence, so the body (megabytes for a
// list) is neither copied behind the head nor written in steps.
#include <boost/asio/buffer.hpp>

#include <array>
#include <memory>
#include <string>

class SharedConstBuffer {
 public:
  using value_type = boost::asio::const_buffer;
  using const_iterator = const boost::asio::const_buffer*;

  explicit SharedConstBuffer(std::string data) : SharedConstBuffer(std::move(data), nullptr) {}
  // The head, then the body, shared with whoever else holds it (the reply).
  SharedConstBuffer(std::string head, std::shared_ptr<const std::string> body)
      : m_pieces(std::make_shared<const Pieces>(Pieces{std::move(head), std::move(body)})) {
    // The views point into the shared pieces, which copies of this object share: they stay valid.
    m_buffers[m_count++] = boost::asio::buffer(m_pieces->head);
    if (m_pieces->body && !m_pieces->body->empty()) m_buffers[m_count++] = boost::asio::buffer(*m_pieces->body);
  }

  const_iterator begin() const { return m_buffers.data(); }
  const_iterator end() const { return m_buffers.data() + m_count; }
  std::size_t size() const { return boost::asio::buffer_size(*this); }

 private:
  struct Pieces {
    std::string head;
    std::shared_ptr<const std::string> body;
  };
  std::shared_ptr<const Pieces> m_pieces;
  std::array<boost::asio::const_buffer, 2> m_buffers{};
  std::size_t m_count = 0;
};
