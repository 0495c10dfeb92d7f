# What the tests of a CTest call did on their first start, read from its LastTest.log by
# scripts/lib/ctest.sh (first_run there says what each line printed means). The patterns come
# in the environment: START (wine's start-up errors), RAN (wine's word about a program that
# ran), CRASH (a crash's texts), STATUS (scripts/wine-run's status line, its first number the
# status), NOTE (its notes) and WINE_STATUSES (wine's own start statuses, each between spaces).
/^[0-9]+\/[0-9]+ Testing: / {
  name = $0
  sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
  own[name] = 0
  status[name] = ""
  next
}
/^Command: ""$/ { own[name] = 1; next }
/^Output:$/ { inside = 1; first = 1; next }
/^<end of output>$/ { inside = 0; next }
inside && first && /^-+$/ { first = 0; next }
inside { first = 0 }
inside && $0 ~ ENVIRON["STATUS"] {
  match($0, /[0-9]+/)
  status[name] = substr($0, RSTART, RLENGTH)
  next
}
inside && $0 ~ ENVIRON["NOTE"] { next }
inside && $0 ~ ENVIRON["CRASH"] { crashed[name] = 1 }
inside && $0 != "" && ($0 !~ ENVIRON["START"] || $0 ~ ENVIRON["RAN"]) { own[name] = 1 }
!inside && /^Error regular expression found in output\./ { crashed[name] = 1 }
END {
  for (n in own) {
    if (!(n in crashed) && !own[n] && status[n] != "")
      crashed[n] = index(ENVIRON["WINE_STATUSES"], " " status[n] " ") == 0
    if (crashed[n]) print "crashed " n
    else if (!own[n]) print (status[n] == "" ? "silent " : "unstarted ") n
  }
}
