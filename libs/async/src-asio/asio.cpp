// The one translation unit that compiles Asio (with its TLS layer) for the whole program.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
