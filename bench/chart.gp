# The chart of bench/run: each row's ratio against its peer, a bar from 1.0x on a logarithmic scale (a
# row at 2x and one at 0.5x are equally far from parity), with the lowest and highest round as a
# whisker and the target as a mark. bench/run calls it as
#   gnuplot -e "data='chart.tsv'; out='results.svg'; note='...'" bench/chart.gp
# where each line of data is: label, median, lowest, highest, limit ("-": none), met (1, 0, -1: no target).
set datafile separator "\t"
set datafile missing "-"

stats data using 2 nooutput
n = STATS_records
stats data using 3 nooutput
lowest = STATS_min
stats data using 4 nooutput
highest = STATS_max

# Whole powers of two around the figures and the targets (0.8x to 3x), with room on the right for the
# value labels.
log2(x) = log(x) / log(2)
xmin = 2 ** floor(log2(lowest < 0.5 ? lowest : 0.5))
xmax = 2 ** ceil(log2((highest > 2 ? highest : 2) * 2.5))

set terminal svg size 1200, 110 + 21 * n dynamic noenhanced font "sans,11" background "#ffffff"
set output out

set title "Nimbrel's cost over its peer's (libxml2/libxslt; pugixml where marked), per row: below 1x Nimbrel is faster or smaller" offset -15, 0
set logscale x 2
set xrange [xmin : xmax]
set format x "%gx"
set xtics 2 scale 0.5 nomirror
set grid xtics lc rgb "#dddddd"
set yrange [-0.7 : n - 0.3]
set ytics scale 0 nomirror
set border 1
set key at screen 0.5, screen 0.045 center bottom horizontal maxrows 1 samplen 1.5 width 1
set arrow 1 from 1, graph 0 to 1, graph 1 nohead lw 2 lc rgb "#000000" front
set label 1 note at screen 0.01, screen 0.015 font ",9"
set bmargin 8

y(i) = n - 1 - i
lower(v) = v < 1 ? v : 1
upper(v) = v < 1 ? 1 : v
colour(met) = met == 1 ? 0x2e8b57 : met == 0 ? 0xcc3333 : 0x8a96a3
shown(v) = sprintf(v >= 10 ? "%.0fx" : "%.2fx", v)

plot data using (1):(y($0)):(lower($2)):(upper($2)):(y($0) - 0.32):(y($0) + 0.32):(colour($6)):ytic(1) \
         with boxxyerror fs solid 0.85 noborder lc rgb variable notitle, \
     NaN with boxes fs solid 0.85 noborder lc rgb "#2e8b57" title "target met", \
     NaN with boxes fs solid 0.85 noborder lc rgb "#cc3333" title "target not met", \
     NaN with boxes fs solid 0.85 noborder lc rgb "#8a96a3" title "no target for this ratio", \
     data using 2:(y($0)):3:4 with xerrorbars pt 7 ps 0.35 lc rgb "#333333" title "lowest to highest round", \
     data using 5:(y($0) - 0.45):(0):(0.9) with vectors nohead lw 2.5 lc rgb "#1f3b73" title "target", \
     data using (xmax / 1.04):(y($0)):(shown($2)) with labels right font ",9" notitle
