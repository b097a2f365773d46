#!/usr/bin/env bash
# Stand-in for the operator's pager in the end-to-end tests: names its argument, shows the file and
# waits for one key, as a pager would until the operator leaves it.
clear
echo "standin pager: $*"
head -n 20 -- "$1"
read -rsn1 _
