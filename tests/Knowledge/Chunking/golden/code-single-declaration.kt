class Foo {
  val x = 1
}
