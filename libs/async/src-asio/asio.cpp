// The one translation unit that compiles Asio for the whole program (its TLS layer is compiled
// with Beast, for the libraries that speak TLS).
#include <boost/asio/impl/src.hpp>
