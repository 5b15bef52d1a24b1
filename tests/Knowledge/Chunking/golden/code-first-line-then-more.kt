class Foo {
}

// Bar.
class Bar {
}
