// The one translation unit that compiles Beast and Asio's TLS layer for the whole program.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
