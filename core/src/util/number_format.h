// Shortest round-trip decimal forms of floats, in the layouts the program writes: the reply
// form (exponent sign always written) and the positional form of numbers quoted in reading
// errors.
#pragma once

#include <string>

namespace quelta {

// The reply form of a finite 64-bit float: decimal for first-digit exponents -5..15, otherwise
// exponent form with a signed exponent ("1e+16", "1.5e-7"); whole numbers carry ".0".
void append_f64(std::string& out, double v);
// The same for a 32-bit float, rounded in its own width; decimal for exponents -6..12.
void append_f32(std::string& out, float v);

// The form used when a reading error quotes a number: the same shortest digits, but always
// positional, never with an exponent ("100000000000000000000.0", "0.0000001").
void append_f64_positional(std::string& out, double v);

// A finite value with a fixed number of decimals, correctly rounded (an exact tie to even), as
// event texts write figures such as minutes lost or days of stock.
void append_fixed(std::string& out, double v, int decimals);

}  // namespace quelta
