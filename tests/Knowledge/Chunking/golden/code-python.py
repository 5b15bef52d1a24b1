#!/usr/bin/env python3
def main():
    run()
# helper comment

def helper():
    pass
# attached comment
@decorator
async def fetch(): pass
