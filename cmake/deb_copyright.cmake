# The licences in Debian's machine-readable form (share/doc/<package>/copyright):
# our MIT licence, taken from LICENSE, and those of the code compiled into the two
# libraries: the FFT in libnuvra (pocketfft, KissFFT where its header is missing, or
# FFTW when the transform library is built on it) and Eigen's templates in the driver.
function(zvk_write_deb_copyright out)
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
  # The permission text without the title and the copyright line, as Debian indents it.
  string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" licence "${licence}")
  string(REGEX REPLACE "\n+$" "" licence "${licence}")
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence " ${licence}")
  # The one FFT compiled into libnuvra.
  set(fftw_licence "")
  if(ZVK_TRANSFORM_FFTW)
    set(nuvra_files "Files: usr/lib/*/libnuvra.so usr/lib/libnuvra.so
Copyright: 2026 The zvkInstrument developers
           2003, 2007-2014 Matteo Frigo
           2003, 2007-2014 Massachusetts Institute of Technology
License: GPL-2+
Comment: This build links FFTW into libnuvra; the libraries, as a whole, are
 therefore distributed under the GNU General Public License, version 2 or later.
")
    set(fftw_licence "
License: GPL-2+
 On Debian systems the full text of the GNU General Public License version 2
 is in /usr/share/common-licenses/GPL-2.
")
  elseif(POCKETFFT_HEADER)
    set(nuvra_files "Files: usr/lib/*/libnuvra.so usr/lib/libnuvra.so
Copyright: 2026 The zvkInstrument developers
           2010-2019 Max-Planck-Society
           2019 Peter Bell
           2003, 2007-14 Matteo Frigo
           2003, 2007-14 Massachusetts Institute of Technology
License: Expat and BSD-3-clause
Comment: libnuvra contains pocketfft, whose header is that of Debian's package
 python3-pythran.
")
  else()
    set(nuvra_files "Files: usr/lib/*/libnuvra.so usr/lib/libnuvra.so
Copyright: 2026 The zvkInstrument developers
           2003-2022 Mark Borgerding
License: Expat and BSD-3-clause
Comment: libnuvra contains KissFFT.
")
  endif()
  file(WRITE ${out} "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zvkInstrument

Files: *
Copyright: 2026 The zvkInstrument developers
License: Expat

${nuvra_files}
Files: usr/lib/*/libzvkInstrument.so.* usr/lib/libzvkInstrument.so.*
Copyright: 2026 The zvkInstrument developers
           2006-2013 Benoit Jacob, Gael Guennebaud and the other Eigen authors
License: Expat and MPL-2.0
Comment: The driver contains code generated from Eigen's templates. Eigen's
 source is that of Debian's package libeigen3-dev.

License: Expat
${licence}

License: BSD-3-clause
 Redistribution and use in source and binary forms, with or without
 modification, are permitted provided that the following conditions are met:
 .
 1. Redistributions of source code must retain the above copyright notice,
 this list of conditions and the following disclaimer.
 .
 2. Redistributions in binary form must reproduce the above copyright notice,
 this list of conditions and the following disclaimer in the documentation
 and/or other materials provided with the distribution.
 .
 3. Neither the name of the copyright holder nor the names of its
 contributors may be used to endorse or promote products derived from this
 software without specific prior written permission.
 .
 THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\"
 AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
 IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE
 ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE
 LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
 CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
 SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS
 INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN
 CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)
 ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE
 POSSIBILITY OF SUCH DAMAGE.

License: MPL-2.0
 On Debian systems the full text of the Mozilla Public License 2.0 is in
 /usr/share/common-licenses/MPL-2.0.
${fftw_licence}")
endfunction()
