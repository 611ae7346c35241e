# The time the scan adds to an HTTPS POST against the body size, next to the
# time of the same request unwrapped; log scales on both axes.
#
#   gnuplot -c scripts/plot-scan-overhead.gp DATA OUT.svg OUT.png
#
# DATA: whitespace-separated columns, '#' starts a comment line:
#   body_bytes  wrapped_us  unwrapped_us
# wrapped_us is the whole request through the scanning wrapper, unwrapped_us
# the same request without it, both in microseconds. The first curve is
# wrapped_us - unwrapped_us; a size where that is not positive (the scan
# added nothing measurable) has no point on it, since a log scale has no
# place for it. scripts/plot-scan-overhead checks the data and says so.

if (ARGC != 3) {
  print "usage: gnuplot -c plot-scan-overhead.gp DATA OUT.svg OUT.png"
  exit status 2
}
data = ARG1
svg_out = ARG2
png_out = ARG3

KiB = 1024.0
MiB = 1024.0 * KiB

added_ms(wrapped, unwrapped) = (wrapped > unwrapped) ? (wrapped - unwrapped) / 1000.0 : NaN

set title "Time the scan adds to an HTTPS POST" font ",14"
set xlabel "request body size"
set ylabel "time per request (ms)"
set logscale xy
set xrange [0.8 * KiB : 80 * MiB]
set xtics ("1 KiB" KiB, "4 KiB" 4 * KiB, "16 KiB" 16 * KiB, "64 KiB" 64 * KiB, \
           "256 KiB" 256 * KiB, "1 MiB" MiB, "4 MiB" 4 * MiB, "16 MiB" 16 * MiB, \
           "64 MiB" 64 * MiB)
set format y "%g"
set grid xtics ytics mytics lc rgb "#d0d0d0" lw 1
set key top left box opaque
set datafile commentschars "#"

set style line 1 lc rgb "#c0392b" lw 2 pt 7 ps 0.9
set style line 2 lc rgb "#2471a3" lw 2 pt 5 ps 0.9 dt 2

set terminal svg size 900,600 dynamic enhanced font "sans,12" background rgb "white"
set output svg_out
plot data using 1:(added_ms($2, $3)) with linespoints ls 1 \
       title "time added by the scan", \
     data using 1:($3 / 1000.0) with linespoints ls 2 \
       title "the same request, unwrapped"
set output

if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 900,600 enhanced font "sans,11" background rgb "white"
} else {
  set terminal png size 900,600 font "sans,11" background rgb "white"
}
set output png_out
replot
set output
