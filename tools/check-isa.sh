#!/usr/bin/env bash
# Checks that x86-64 programs hold instructions beyond the baseline processor (SSE2) only in
# functions built for a processor that has them and picked at run time. A run-time check around
# an instruction in any other function is no guard: the compiler may move the instruction above
# the check.
# Usage: tools/check-isa.sh PROGRAM...
set -euo pipefail

# Those functions, by name: the copies target_clones makes ("[clone .popcnt]"), the kernels named
# for their width (the generator's refill_8 and refill_16), and Highway's per-target namespaces
# (the charging kernel). A new kernel is added here.
kernels='\[clone \.[a-z0-9_.]+\]|::refill_(8|16)\(|::N_(SSSE3|SSE4|AVX2|AVX3[A-Z0-9_]*)::'

status=0
for program in "$@"; do
  objdump -d --no-show-raw-insn -C "$program" | awk -v program="$program" -v kernels="$kernels" '
    # SSE3, SSSE3, SSE4, bit manipulation, AVX and AVX-512; tzcnt is left out, as GCC writes
    # bsf with a rep prefix, which the baseline runs as bsf.
    BEGIN {
      n = split("addsubps addsubpd haddps haddpd hsubps hsubpd lddqu movddup movshdup movsldup " \
                "pshufb palignr pabsb pabsw pabsd psignb psignw psignd phaddw phaddd phaddsw " \
                "phsubw phsubd phsubsw pmaddubsw pmulhrsw ptest pblendvb blendps blendpd " \
                "blendvps blendvpd pblendw pminsb pminsd pminud pminuw pmaxsb pmaxsd pmaxud " \
                "pmaxuw pmulld pmuldq pcmpeqq pcmpgtq packusdw dpps dppd insertps extractps " \
                "pextrb pextrd pextrq pinsrb pinsrd pinsrq roundps roundpd roundss roundsd " \
                "phminposuw mpsadbw movntdqa pcmpestri pcmpestrm pcmpistri pcmpistrm crc32 " \
                "popcnt lzcnt andn bextr blsi blsmsk blsr bzhi pdep pext rorx sarx shlx shrx " \
                "mulx adcx adox movbe prefetchw", list, " ")
      for (i = 1; i <= n; ++i) beyond[list[i]] = 1
    }
    /^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); next }
    {
      split($0, field, "\t")
      if (field[2] == "") next
      m = split(field[2], word, " ")
      op = ""
      for (i = 1; i <= m; ++i) {
        if (word[i] !~ /^(rep|repz|repnz|lock|cs|ds|data16|notrack|bnd)$/) { op = word[i]; break }
      }
      if (!(op in beyond) && op !~ /^(v[a-z]|k(mov|and|or|not|xor|shift|test|add|unpck))/) next
      if (fn ~ kernels) next
      if (!(fn in seen)) {
        seen[fn] = 1
        printf "%s: %s in %s, which is not a kernel picked at run time\n", program, op, fn
        found = 1
      }
    }
    END { exit found }' || status=1
done
exit "$status"
